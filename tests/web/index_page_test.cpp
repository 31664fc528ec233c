// The index page: grouping, order, refresh, skipped entries, and escaping of
// file bases that hold any byte a file name can.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fixture.h"

namespace velandra::web::testing {
namespace {

class IndexPage : public ServedDir {
 protected:
  std::string Page() {
    auto r = Get("/");
    EXPECT_TRUE(r.has_value());
    if (!r) return "";
    EXPECT_EQ(r->Status, 200u);
    return r->Body;
  }
};

struct Attribute {
  std::string Name;
  std::string Value;  // as written, still escaped
};

std::vector<Attribute> attributes(const std::string& page) {
  static const std::regex kAttr(R"re(\b(href|src|alt|id)="([^"]*)")re");
  std::vector<Attribute> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), kAttr);
       it != std::sregex_iterator(); ++it) {
    out.push_back({(*it)[1], (*it)[2]});
  }
  return out;
}

std::string unescapeHtml(std::string s) {
  const std::array<std::pair<std::string, std::string>, 5> refs{
      {{"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}};
  for (const auto& [ref, ch] : refs) {
    for (size_t pos = 0; (pos = s.find(ref, pos)) != std::string::npos; pos += ch.size()) {
      s.replace(pos, ref.size(), ch);
    }
  }
  return s;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

size_t count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
  return n;
}

TEST_F(IndexPage, GroupsImagesByBaseInViewOrderAndSortsTheGroups) {
  Image("b-mes.png");
  Image("a-anual.png");
  Image("a-dia.png");
  Start();
  const std::string p = Page();
  // Links with white space between them, so that the list wraps.
  EXPECT_NE(p.find("<nav>\n<a href=\"#a\">a</a>\n<a href=\"#b\">b</a>\n</nav>"), std::string::npos)
      << p;
  const size_t a = p.find("<h2 id=\"a\">a</h2>");
  const size_t aDia = p.find(
      "<img src=\"a-dia.png\" width=\"1200\" height=\"450\" alt=\"a: tráfico de las últimas 24 "
      "horas\" loading=\"lazy\">");
  const size_t aAnual = p.find(
      "<img src=\"a-anual.png\" width=\"1200\" height=\"450\" alt=\"a: tráfico de los últimos "
      "365 días\" loading=\"lazy\">");
  const size_t b = p.find("<h2 id=\"b\">b</h2>");
  const size_t bMes = p.find("src=\"b-mes.png\"");
  ASSERT_NE(a, std::string::npos) << p;
  ASSERT_NE(bMes, std::string::npos) << p;
  EXPECT_LT(a, aDia);
  EXPECT_LT(aDia, aAnual);
  EXPECT_LT(aAnual, b);
  EXPECT_LT(b, bMes);
  EXPECT_NE(p.find("<a href=\"a-dia.png\"><img src=\"a-dia.png\""), std::string::npos);
  EXPECT_EQ(count(p, "<img "), 3u);
  EXPECT_EQ(p.find("Aún no hay gráficas."), std::string::npos);
}

TEST_F(IndexPage, IsASpanishHtml5DocumentWithTheHostName) {
  Start();
  const std::string p = Page();
  std::array<char, 256> host{};
  ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
  EXPECT_TRUE(p.starts_with("<!DOCTYPE html>\n<html lang=\"es\">")) << p;
  EXPECT_NE(p.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(p.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos);
  EXPECT_NE(p.find("<title>velandra</title>"), std::string::npos);
  EXPECT_NE(p.find("<h1>Tráfico de red — " + std::string(host.data()) + "</h1>"),
            std::string::npos);
  EXPECT_NE(p.find("<p>Aún no hay gráficas.</p>"), std::string::npos);
  EXPECT_EQ(p.find("<h2"), std::string::npos);
}

TEST_F(IndexPage, SkipsEverythingButRegularImagesOfTheViews) {
  Image("eth0-dia.png");
  Image(".hidden-dia.png");
  Image(".velandra-tmp-123.png");
  Image("old-day.png");
  Image("eth0-week.png");
  Image("-dia.png");
  Image("notes.txt");
  WriteFile(root_ + "/target.png", "x");
  ASSERT_EQ(::symlink((root_ + "/target.png").c_str(), (dir_ + "/link-dia.png").c_str()), 0);
  std::filesystem::create_directory(dir_ + "/folder-mes.png");
  ASSERT_EQ(::mkfifo((dir_ + "/pipe-anual.png").c_str(), 0644), 0);
  Start();
  const std::string p = Page();
  EXPECT_EQ(count(p, "<h2"), 1u) << p;
  EXPECT_NE(p.find("<h2 id=\"eth0\">eth0</h2>"), std::string::npos);
  for (std::string_view hidden :
       {"hidden", "tmp", "old-day", "week", "notes", "link-dia", "folder", "pipe"}) {
    EXPECT_EQ(p.find(hidden), std::string::npos) << hidden;
  }
  // A link is not listed, but requested by name it is served.
  auto link = Get("/link-dia.png");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->Status, 200u);
}

TEST_F(IndexPage, RefreshesAfterTheWholeSecondsOfTheRenderInterval) {
  const struct {
    base::Duration Refresh;
    std::string Meta;  // empty: none
  } cases[] = {
      {std::chrono::seconds(90), "<meta http-equiv=\"refresh\" content=\"90\">"},
      {std::chrono::milliseconds(90900), "<meta http-equiv=\"refresh\" content=\"90\">"},
      {std::chrono::minutes(5), "<meta http-equiv=\"refresh\" content=\"300\">"},
      {std::chrono::seconds(1), "<meta http-equiv=\"refresh\" content=\"1\">"},
      {std::chrono::milliseconds(500), ""},
      {base::Duration::zero(), ""},
      {-std::chrono::seconds(5), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Meta);
    Start(c.Refresh);
    const std::string p = Page();
    if (c.Meta.empty()) {
      EXPECT_EQ(p.find("refresh"), std::string::npos) << p;
    } else {
      EXPECT_NE(p.find(c.Meta), std::string::npos) << p;
    }
    ASSERT_TRUE(Stop());
  }
}

TEST_F(IndexPage, AnUnlistableDirectoryGivesAServerError) {
  Start(std::chrono::minutes(5), root_ + "/does-not-exist");
  auto r = Get("/");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 500u);
  EXPECT_EQ(r->Body, "directorio no disponible\n");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(IndexPage, ListsNoImageThatWouldNotBeServed) {
  Image("a\\b-dia.png");
  Image("ok-dia.png");
  Start();
  const std::string p = Page();
  EXPECT_EQ(count(p, "<h2"), 1u) << p;
  EXPECT_EQ(p.find("a\\b"), std::string::npos);
  EXPECT_EQ(p.find("a%5Cb"), std::string::npos);
}

TEST_F(IndexPage, SortsGroupsInByteOrder) {
  for (std::string_view base : {"b", "B", "\xc3\xa4", "a", "a0", "\xff"}) {
    Image(std::string(base) + "-dia.png");
  }
  Start();
  std::vector<std::string> ids;
  for (const Attribute& a : attributes(Page())) {
    if (a.Name == "id") ids.push_back(a.Value);
  }
  const std::vector<std::string> want{"B", "a", "a0", "b", "\xc3\xa4", "\xef\xbf\xbd"};
  EXPECT_EQ(ids, want);
}

// File bases that would break out of text, attributes or URLs if written raw.
const std::vector<std::string> kHostileBases = {
    "<img src=x onerror=alert(1)>",
    "a\"b'c&d",
    "x#y?z",
    "javascript:alert(1)",
    "sp ace",
    "%41%2F",
    "line\nbreak\ttab",
    "\xc3\xb1"
    "and\xc3\xba",
    "bad\xff\xfe"
    "bytes",
    "\xe2\x80\xae"
    "rtl",
    "--><!--",
};

TEST_F(IndexPage, EveryValueIsEscapedForWhereItStandsAndEveryLinkWorks) {
  std::map<std::string, std::string> contents;
  char seed = 1;
  for (const std::string& base : kHostileBases) {
    const std::string name = base + "-dia.png";
    contents[name] = Image(name, 600, seed++);
  }
  Start();
  const std::string p = Page();
  EXPECT_TRUE(isValidUtf8(p));
  // The structure holds: one heading, one image and two links per group.
  EXPECT_EQ(count(p, "<h2"), kHostileBases.size());
  EXPECT_EQ(count(p, "<img "), kHostileBases.size());
  EXPECT_EQ(count(p, "<a "), 2 * kHostileBases.size());
  EXPECT_EQ(count(p, "<!--"), 0u);
  for (std::string_view raw : {"<img src=x", "a\"b", "b'c", "&d"}) {
    EXPECT_EQ(p.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(p.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);

  size_t fetched = 0;
  for (const Attribute& a : attributes(p)) {
    const std::string value = unescapeHtml(a.Value);
    // The empty icon stands for no favicon, which browsers would ask for otherwise.
    if (value == "data:,") continue;
    if ((a.Name != "href" && a.Name != "src") || value.starts_with("#")) continue;
    // Relative URLs of one path segment: nothing can make them leave the page's directory.
    EXPECT_EQ(value.find_first_of("/:?#\\ "), std::string::npos) << value;
    auto r = Get("/" + value);
    ASSERT_TRUE(r.has_value()) << value;
    EXPECT_EQ(r->Status, 200u) << value;
    const std::string name = percentDecode(value);
    ASSERT_TRUE(contents.contains(name)) << value;
    EXPECT_EQ(r->Body, contents[name]) << value;
    ++fetched;
  }
  EXPECT_EQ(fetched, 2 * kHostileBases.size());
}

TEST_F(IndexPage, FragmentLinksMatchTheHeadingIds) {
  for (const std::string& base : kHostileBases) Image(base + "-mes.png");
  Start();
  const std::string p = Page();
  std::vector<std::string> fragments, ids;
  for (const Attribute& a : attributes(p)) {
    const std::string value = unescapeHtml(a.Value);
    if (a.Name == "href" && value.starts_with("#"))
      fragments.push_back(percentDecode(value.substr(1)));
    if (a.Name == "id") ids.push_back(value);
  }
  ASSERT_EQ(fragments.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    // Bytes that are not UTF-8 show as U+FFFD in the id; all others match exactly.
    if (isValidUtf8(fragments[i])) {
      EXPECT_EQ(fragments[i], ids[i]);
    }
  }
}

}  // namespace
}  // namespace velandra::web::testing

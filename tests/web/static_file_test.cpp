// The image answer as HTTP/1.1 defines it: validators, HEAD, conditional
// requests and byte ranges.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/temp_dir.h"
#include "web/http_date.h"
#include "web/static_file.h"

namespace velandra::web::testing {
namespace {

constexpr size_t kSize = 1000;
// 2025-03-01T14:05:09.5Z, a Saturday.
constexpr timespec kModified{1740837909, 500000000};
constexpr std::string_view kLastModified = "Sat, 01 Mar 2025 14:05:09 GMT";

class StaticFile : public ServedDir {
 protected:
  void SetUp() override {
    ServedDir::SetUp();
    content_ = Image("eth0-dia.png", kSize);
    const timespec times[2] = {kModified, kModified};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/eth0-dia.png").c_str(), times, 0), 0);
    Start();
  }

  std::optional<Reply> GetWith(std::string_view headerLines) {
    return Get("/eth0-dia.png", headerLines);
  }

  std::string content_;
};

TEST_F(StaticFile, AWholeAnswerCarriesLengthValidatorAndRangeSupport) {
  auto r = Get("/eth0-dia.png");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 200u);
  EXPECT_EQ(r->Header("Content-Length"), std::to_string(kSize));
  EXPECT_EQ(r->Header("Last-Modified"), kLastModified);
  EXPECT_EQ(r->Header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(ParseHttpDate(r->Header("Date")).has_value()) << r->Header("Date");
  EXPECT_EQ(r->Body, content_);
}

TEST_F(StaticFile, HeadGivesTheHeadersOfGetAndNoContent) {
  Client c(port_);
  auto h = c.Request(RequestText("HEAD", "/eth0-dia.png", "", /*close=*/false), /*head=*/true);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Status, 200u);
  EXPECT_EQ(h->Header("Content-Length"), std::to_string(kSize));
  EXPECT_EQ(h->Header("Content-Type"), "image/png");
  EXPECT_EQ(h->Header("Last-Modified"), kLastModified);
  // Any content after the HEAD answer would be read as the start of this one.
  auto g = c.Request(RequestText("GET", "/eth0-dia.png"));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->Status, 200u);
  EXPECT_EQ(g->Body, content_);
}

TEST_F(StaticFile, HeadOfAPageOrAnErrorHasNoContentEither) {
  for (std::string_view target : {"/", "/missing-dia.png", "/eth0-dia.png"}) {
    SCOPED_TRACE(target);
    Client c(port_);
    auto h = c.Request(RequestText("HEAD", target, "", false), true);
    ASSERT_TRUE(h.has_value());
    auto g = c.Request(RequestText("GET", target));
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(h->Status, g->Status);
    EXPECT_EQ(h->Header("Content-Length"), std::to_string(g->Body.size()));
  }
}

struct ConditionCase {
  std::string HeaderLines;
  unsigned Status;
};

TEST_F(StaticFile, ConditionalRequestsFollowTheirOrderOfEvaluation) {
  const ConditionCase cases[] = {
      {"If-Modified-Since: Sat, 01 Mar 2025 14:05:09 GMT\r\n", 304},
      {"If-Modified-Since: Sat, 01 Mar 2025 14:05:10 GMT\r\n", 304},
      {"If-Modified-Since: Sat, 01 Mar 2025 14:05:08 GMT\r\n", 200},
      {"If-Modified-Since: Saturday, 01-Mar-25 14:05:09 GMT\r\n", 304},
      {"If-Modified-Since: Sat Mar  1 14:05:09 2025\r\n", 304},
      {"If-Modified-Since: yesterday\r\n", 200},
      {"If-Modified-Since: Sat, 01 Mar 2025 14:05:09 CET\r\n", 200},
      {"If-None-Match: *\r\n", 304},
      // An entity tag never matches (there are none), and then the date is not looked at.
      {"If-None-Match: \"x\"\r\nIf-Modified-Since: Sat, 01 Mar 2025 14:05:09 GMT\r\n", 200},
      {"If-Unmodified-Since: Sat, 01 Mar 2025 14:05:08 GMT\r\n", 412},
      {"If-Unmodified-Since: Sat, 01 Mar 2025 14:05:09 GMT\r\n", 200},
      {"If-Match: \"x\"\r\n", 412},
      {"If-Match: *\r\n", 200},
      {"If-Match: *\r\nIf-Unmodified-Since: Sat, 01 Mar 2025 14:05:08 GMT\r\n", 200},
      // Dates beyond 2262, where a count of nanoseconds ends, compare as any other.
      {"If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n", 304},
      {"If-Modified-Since: Fri Dec 31 23:59:59 9999\r\n", 304},
      {"If-Modified-Since: Sat, 12 Apr 2262 00:00:00 GMT\r\n", 304},
      {"If-Unmodified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n", 200},
      {"Range: bytes=0-9\r\nIf-Range: Fri, 31 Dec 9999 23:59:59 GMT\r\n", 200},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.HeaderLines);
    auto r = GetWith(c.HeaderLines);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, c.Status);
    if (c.Status == 200) {
      EXPECT_EQ(r->Body, content_);
    }
  }
}

TEST_F(StaticFile, NotModifiedHasNoContentAndKeepsTheCachingFields) {
  Client c(port_);
  auto r = c.Request(RequestText("GET", "/eth0-dia.png",
                                 "If-Modified-Since: Sat, 01 Mar 2025 14:05:09 GMT\r\n", false));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 304u);
  EXPECT_TRUE(r->Body.empty());
  EXPECT_FALSE(r->Has("Content-Length"));
  EXPECT_FALSE(r->Has("Content-Type"));
  EXPECT_EQ(r->Header("Last-Modified"), kLastModified);
  EXPECT_EQ(r->Header("Cache-Control"), "no-cache");
  // The connection goes on right after the header.
  auto next = c.Request(RequestText("GET", "/eth0-dia.png"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Body, content_);
}

struct RangeCase {
  std::string Range;
  unsigned Status;
  std::string ContentRange;  // for 206 and 416
  size_t First = 0, Length = 0;
};

TEST_F(StaticFile, ASingleRangeIsAnsweredWithThatPart) {
  const RangeCase cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/1000", 0, 10},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=5-100000", 206, "bytes 5-999/1000", 5, 995},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"BYTES=7-7", 206, "bytes 7-7/1000", 7, 1},
      {"bytes=5-99999999999999999999999", 206, "bytes 5-999/1000", 5, 995},
      // One satisfiable range among unsatisfiable ones.
      {"bytes=5000-,10-19", 206, "bytes 10-19/1000", 10, 10},
      {"bytes=1000-", 416, "bytes */1000"},
      {"bytes=2000-3000", 416, "bytes */1000"},
      {"bytes=-0", 416, "bytes */1000"},
      {"bytes=99999999999999999999999-", 416, "bytes */1000"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.Range);
    auto r = GetWith("Range: " + c.Range + "\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, c.Status);
    EXPECT_EQ(r->Header("Content-Range"), c.ContentRange);
    if (c.Status == 206) {
      EXPECT_EQ(r->Header("Content-Type"), "image/png");
      EXPECT_EQ(r->Body, content_.substr(c.First, c.Length));
    } else {
      EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->Body, "rango no satisfacible\n");
    }
  }
}

// "bytes=0-0,2-2,4-4,..." with `n` one-byte ranges.
std::string oneByteRanges(size_t n) {
  std::string range = "bytes=";
  for (size_t i = 0; i < n; ++i)
    range += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  return range;
}

TEST_F(StaticFile, RangesThatAreNotValidOrTooGreedyGiveTheWholeFile) {
  const std::string many = oneByteRanges(kMostRanges + 1);
  const std::vector<std::string> ranges = {
      "bytes=5-1", "bytes=abc", "bytes=", "bytes=1", "items=0-1", "bytes=0-1-2", "bytes=--1",
      "bytes=0-999,0-999", "bytes=+1-2",
      // Overlapping, repeated or out of order: an answer larger than the file, or a scramble.
      "bytes=0-9,5-14", "bytes=0-0,0-0", "bytes=500-504,0-9", "bytes=-10,980-995", "bytes=10-19,0-",
      many};
  for (const std::string& range : ranges) {
    SCOPED_TRACE(range);
    auto r = GetWith("Range: " + std::string(range) + "\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, 200u);
    EXPECT_FALSE(r->Has("Content-Range"));
    EXPECT_EQ(r->Body, content_);
  }
}

struct Part {
  std::string ContentType;
  std::string ContentRange;
  std::string Data;
};

// Splits a multipart/byteranges content into its parts.
std::vector<Part> splitParts(const std::string& body, const std::string& boundary) {
  std::vector<Part> parts;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string::npos) break;
    Part part;
    std::string_view headers(body.data() + pos, headersEnd - pos);
    while (!headers.empty()) {
      const size_t eol = std::min(headers.find("\r\n"), headers.size());
      const std::string_view line = headers.substr(0, eol);
      if (line.starts_with("Content-Type: ")) part.ContentType = line.substr(14);
      if (line.starts_with("Content-Range: ")) part.ContentRange = line.substr(15);
      headers.remove_prefix(std::min(eol + 2, headers.size()));
    }
    const size_t dataStart = headersEnd + 4;
    const size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string::npos) break;
    part.Data = body.substr(dataStart, next - dataStart);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

TEST_F(StaticFile, SeveralRangesAreAnsweredAsMultipartByteranges) {
  auto r = GetWith("Range: bytes=0-9, ,500-504,-3\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 206u);
  EXPECT_FALSE(r->Has("Content-Range"));
  const std::string type = r->Header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  EXPECT_EQ(r->Header("Content-Length"), std::to_string(r->Body.size()));
  const auto parts = splitParts(r->Body, type.substr(prefix.size()));
  ASSERT_EQ(parts.size(), 3u);
  const struct {
    std::string Range;
    size_t First, Length;
  } want[] = {
      {"bytes 0-9/1000", 0, 10}, {"bytes 500-504/1000", 500, 5}, {"bytes 997-999/1000", 997, 3}};
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].ContentType, "image/png");
    EXPECT_EQ(parts[i].ContentRange, want[i].Range);
    EXPECT_EQ(parts[i].Data, content_.substr(want[i].First, want[i].Length));
  }
  EXPECT_TRUE(r->Body.ends_with("--" + type.substr(prefix.size()) + "--\r\n"));
}

TEST_F(StaticFile, UpToTheMostRangesInOrderAreAnsweredAsParts) {
  struct Case {
    std::string Range;
    size_t Parts;
  };
  for (const Case& c : std::vector<Case>{{oneByteRanges(kMostRanges), kMostRanges},
                                         // Touching is not overlapping.
                                         {"bytes=0-9,10-19", 2},
                                         {"bytes=0-9,990-", 2}}) {
    SCOPED_TRACE(c.Range);
    auto r = GetWith("Range: " + c.Range + "\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, 206u);
    const std::string type = r->Header("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    EXPECT_EQ(splitParts(r->Body, type.substr(prefix.size())).size(), c.Parts);
  }
}

TEST_F(StaticFile, IfRangeAppliesTheRangeOnlyToTheSameVersion) {
  const ConditionCase cases[] = {
      {"If-Range: Sat, 01 Mar 2025 14:05:09 GMT\r\n", 206},
      {"If-Range: Sat, 01 Mar 2025 14:05:10 GMT\r\n", 200},
      {"If-Range: Sat, 01 Mar 2025 14:05:08 GMT\r\n", 200},
      {"If-Range: \"some-tag\"\r\n", 200},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.HeaderLines);
    auto r = GetWith("Range: bytes=0-9\r\n" + c.HeaderLines);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, c.Status);
    EXPECT_EQ(r->Body, c.Status == 206 ? content_.substr(0, 10) : content_);
  }
}

TEST_F(StaticFile, HeadIgnoresRangeAndAnswersAsWithoutIt) {
  for (std::string_view range : {"bytes=10-19", "bytes=0-3", "bytes=0-1,5-6", "bytes=5000-"}) {
    SCOPED_TRACE(range);
    Client c(port_);
    auto h = c.Request(
        RequestText("HEAD", "/eth0-dia.png", "Range: " + std::string(range) + "\r\n", false), true);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->Status, 200u);
    EXPECT_EQ(h->Header("Content-Length"), std::to_string(kSize));
    EXPECT_EQ(h->Header("Content-Type"), "image/png");
    EXPECT_FALSE(h->Has("Content-Range"));
    // Nothing of a partial answer follows the header.
    auto g = c.Request(RequestText("GET", "/eth0-dia.png"));
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->Body, content_);
  }
}

TEST_F(StaticFile, AnEmptyFileIsServedAndHasNoSatisfiableRange) {
  WriteFile(dir_ + "/empty-dia.png", "");
  auto whole = Get("/empty-dia.png");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->Status, 200u);
  EXPECT_EQ(whole->Header("Content-Length"), "0");
  auto ranged = Get("/empty-dia.png", "Range: bytes=-5\r\n");
  ASSERT_TRUE(ranged.has_value());
  EXPECT_EQ(ranged->Status, 416u);
  EXPECT_EQ(ranged->Header("Content-Range"), "bytes */0");
}

TEST_F(StaticFile, AReplacedFileIsServedWholeInItsNewForm) {
  const std::string fresh = ImageBytes(2500, 42);
  WriteFile(dir_ + "/.velandra-tmp-9.png", fresh);
  std::filesystem::rename(dir_ + "/.velandra-tmp-9.png", dir_ + "/eth0-dia.png");
  auto r = Get("/eth0-dia.png");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Body, fresh);
  EXPECT_NE(r->Header("Last-Modified"), kLastModified);
}

// A revalidation on a connection that has been answered for the file before
// is answered for the file as it is at that moment, whatever became of it.
struct ChangeCase {
  std::string Name;
  std::function<void(const std::string& path)> Change;
  unsigned Status;
  // The content of a 200.
  std::string Body;
};

TEST_F(StaticFile, ARevalidationFollowsWhatBecameOfTheFile) {
  const std::string fresh = ImageBytes(2500, 42);
  const auto replaceWith = [&](const std::string& path, const timespec& modified) {
    const std::string temporary = dir_ + "/.velandra-tmp-7.png";
    WriteFile(temporary, fresh);
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, temporary.c_str(), times, 0), 0);
    std::filesystem::rename(temporary, path);
  };
  // Root opens a file whatever its mode says.
  const unsigned unreadable = ::geteuid() == 0 ? 304 : 404;
  const ChangeCase cases[] = {
      {"unchanged", [](const std::string&) {}, 304, ""},
      {"replaced by a newer one",
       [&](const std::string& path) {
         replaceWith(path, {kModified.tv_sec + 60, 0});
       },
       200, fresh},
      {"replaced by one of the same date",
       [&](const std::string& path) { replaceWith(path, kModified); }, 304, ""},
      {"removed", [](const std::string& path) { std::filesystem::remove(path); }, 404, ""},
      {"now a directory",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       404, ""},
      {"now a FIFO",
       [](const std::string& path) {
         std::filesystem::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       404, ""},
      {"made unreadable", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0), 0); },
       unreadable, ""},
  };
  const std::string revalidation =
      RequestText("GET", "/eth0-dia.png", "If-Modified-Since: Sat, 01 Mar 2025 14:05:09 GMT\r\n",
                  /*close=*/false);
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir_ + "/eth0-dia.png";
    std::filesystem::remove_all(path);
    Image("eth0-dia.png", kSize);
    const timespec times[2] = {kModified, kModified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    Client client(port_);
    auto whole = client.Request(RequestText("GET", "/eth0-dia.png", "", /*close=*/false));
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->Status, 200u);
    auto before = client.Request(revalidation);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->Status, 304u);
    c.Change(path);
    auto after = client.Request(revalidation);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->Status, c.Status);
    if (c.Status == 200) {
      EXPECT_EQ(after->Body, c.Body);
    }
    if (c.Status == 304) {
      EXPECT_EQ(after->Header("Last-Modified"), kLastModified);
    }
    std::filesystem::remove_all(path);
  }
}

TEST_F(StaticFile, AFileDatedPast2262IsServedAndComparedInWholeSeconds) {
  // 2300-01-01T00:00:00Z: past the end of a signed count of nanoseconds.
  constexpr time_t kFar = 10413792000;
  const timespec times[2] = {{kFar, 0}, {kFar, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/eth0-dia.png").c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/eth0-dia.png").c_str(), &st), 0);
  if (st.st_mtim.tv_sec != kFar) GTEST_SKIP() << "this file system cannot date a file in 2300";

  auto whole = Get("/eth0-dia.png");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->Status, 200u);
  EXPECT_EQ(whole->Body, content_);
  // A time ahead of the clock is given as the time of the answer.
  const auto modified = ParseHttpDate(whole->Header("Last-Modified"));
  const auto date = ParseHttpDate(whole->Header("Date"));
  ASSERT_TRUE(modified && date) << whole->Header("Last-Modified");
  EXPECT_LE(*modified, *date);
  EXPECT_GE(*modified, *date - std::chrono::seconds(2));

  const ConditionCase cases[] = {
      {"If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n", 304},
      {"If-Modified-Since: Sat, 01 Mar 2025 14:05:09 GMT\r\n", 200},
      {"If-Unmodified-Since: Sat, 01 Mar 2025 14:05:09 GMT\r\n", 412},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.HeaderLines);
    auto r = GetWith(c.HeaderLines);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, c.Status);
  }
}

TEST_F(StaticFile, AFileDatedBeforeTheYearZeroIsServedWithTheEarliestDateAndComparedAsIt) {
  // tmpfs keeps any second, also one near the most negative the kernel has.
  support::TempDir shm("/dev/shm");
  const std::string dir = shm.Mkdir("graficas");
  WriteFile(dir + "/eth0-dia.png", content_);
  constexpr time_t kAncient = std::numeric_limits<time_t>::min() + 1;
  const timespec times[2] = {{kAncient, 0}, {kAncient, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/eth0-dia.png").c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/eth0-dia.png").c_str(), &st), 0);
  if (st.st_mtim.tv_sec != kAncient) GTEST_SKIP() << "/dev/shm cannot date a file that far back";
  ASSERT_TRUE(Stop());
  Start(std::chrono::minutes(5), dir);

  auto whole = GetWith("");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->Status, 200u);
  EXPECT_EQ(whole->Body, content_);
  EXPECT_EQ(whole->Header("Last-Modified"), "Sat, 01 Jan 0000 00:00:00 GMT");

  const ConditionCase cases[] = {
      // What the client got back is the version it holds.
      {"If-Modified-Since: Sat, 01 Jan 0000 00:00:00 GMT\r\n", 304},
      {"If-Unmodified-Since: Sat, 01 Jan 0000 00:00:00 GMT\r\n", 200},
      {"If-Range: Sat, 01 Jan 0000 00:00:00 GMT\r\nRange: bytes=0-9\r\n", 206},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.HeaderLines);
    auto r = GetWith(c.HeaderLines);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, c.Status);
  }
}

TEST(HttpDate, AnInstantBeyondTheFourDigitYearsIsWrittenAsTheNearestOneInside) {
  using std::chrono::seconds;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // 0000-01-01T00:00:00Z in Unix seconds.
  constexpr int64_t kYearZero = -62167219200;
  const struct {
    int64_t Seconds;
    std::string_view Want;
  } cases[] = {
      {kMin, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {kMin + 86399, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {kYearZero - 1, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {kYearZero, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {kYearZero + 86400 + 3661, "Sun, 02 Jan 0000 01:01:01 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {kMax, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seconds);
    EXPECT_EQ(FormatHttpDate(HttpTime(seconds(c.Seconds))), c.Want);
  }
}

TEST(HttpDate, TheThreeFormsReadTheSameInstant) {
  const auto fixdate = ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(fixdate.has_value());
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), fixdate);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), fixdate);
  EXPECT_EQ(FormatHttpDate(*fixdate), "Sun, 06 Nov 1994 08:49:37 GMT");
  const auto last = ParseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last,
            std::chrono::sys_days(std::chrono::year(9999) / 12 / 31) + std::chrono::seconds(86399));
  EXPECT_EQ(FormatHttpDate(*last), "Fri, 31 Dec 9999 23:59:59 GMT");
  for (std::string_view bad : {"", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                               "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 6 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velandra::web::testing

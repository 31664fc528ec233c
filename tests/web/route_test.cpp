// Which request gets which answer: the router's redirects, the method rule and
// the file rules (only images of the three views, only inside the directory).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture.h"

namespace velandra::web::testing {
namespace {

class Routes : public ServedDir {};

void expectErrorResponse(const std::optional<Reply>& r, unsigned status, std::string_view body) {
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, status);
  EXPECT_EQ(r->Body, std::string(body) + "\n");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(Routes, RootAndIndexHtmlGiveTheSamePageAndIndexHtmIsNotFound) {
  Image("eth0-dia.png");
  Start();
  auto root = Get("/");
  auto page = Get("/index.html");
  ASSERT_TRUE(root && page);
  EXPECT_EQ(root->Status, 200u);
  EXPECT_EQ(root->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(root->Header("Cache-Control"), "no-cache");
  EXPECT_EQ(root->Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(root->Body, page->Body);
  expectErrorResponse(Get("/index.htm"), 404, "404 page not found");
}

TEST_F(Routes, OnlyGetAndHeadAreAllowedAndTheMethodIsCaseSensitive) {
  Image("eth0-dia.png");
  Start();
  for (std::string_view method : {"POST", "post", "get", "Head", "PUT", "DELETE", "OPTIONS"}) {
    for (std::string_view target : {"/", "/eth0-dia.png", "/missing"}) {
      Client c(port_);
      auto r = c.Request(RequestText(method, target));
      SCOPED_TRACE(std::string(method) + " " + std::string(target));
      expectErrorResponse(r, 405, "método no permitido");
      EXPECT_EQ(r->Header("Allow"), "GET, HEAD");
    }
  }
}

TEST_F(Routes, MethodsWithTargetsOfTheirOwnFormAreRefusedForTheirMethod) {
  Start();
  for (std::string_view line : {"CONNECT 127.0.0.1:443 HTTP/1.1", "OPTIONS * HTTP/1.1"}) {
    SCOPED_TRACE(line);
    Client c(port_);
    auto r = c.Request(std::string(line) + "\r\nHost: 127.0.0.1\r\n\r\n");
    expectErrorResponse(r, 405, "método no permitido");
    EXPECT_EQ(r->Header("Allow"), "GET, HEAD");
  }
}

TEST_F(Routes, APostWithABodyIsRefusedAndTheConnectionStaysUsable) {
  Start();
  Client c(port_);
  auto r = c.Request("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world");
  expectErrorResponse(r, 405, "método no permitido");
  auto next = c.Request(RequestText("GET", "/"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Status, 200u);
}

struct RedirectCase {
  std::string Target;
  std::string Location;
};

TEST_F(Routes, PathsNotInCanonicalFormAreRedirectedToTheirCleanForm) {
  const RedirectCase cases[] = {
      {"/./eth0-dia.png", "/eth0-dia.png"},
      {"//eth0-dia.png", "/eth0-dia.png"},
      {"/x/../eth0-dia.png", "/eth0-dia.png"},
      {"/../../eth0-dia.png", "/eth0-dia.png"},
      {"/a//b/", "/a/b/"},
      {"/a/./", "/a/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/index.html/..?x=1&y=%2F", "/?x=1&y=%2F"},
      {"/a%2F..%2Feth0-dia.png", "/eth0-dia.png"},
      {"/%2E%2E/eth0-dia.png", "/eth0-dia.png"},
      // A backslash stays encoded, so the target cannot become "//host".
      {"/\\evil.example/..", "/"},
      {"/%5Cevil.example/.", "/%5Cevil.example"},
      {"/sp%20ace/./x", "/sp%20ace/x"},
      {"http://127.0.0.1", "/"},
  };
  Start();
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.Target);
    auto r = Get(c.Target);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, 307u);
    EXPECT_EQ(r->Header("Location"), c.Location);
  }
}

TEST_F(Routes, ARedirectKeepsTheMethodRuleForTheCleanPath) {
  Start();
  Client c(port_);
  auto r = c.Request(RequestText("POST", "//x"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 307u);
  EXPECT_EQ(r->Header("Location"), "/x");
}

TEST_F(Routes, ImagesAndTheirLegacyNamesAreServed) {
  const std::string dia = Image("eth0-dia.png", 5000, 1);
  const std::string mes = Image("eth0-mes.png", 4000, 2);
  const std::string anual = Image("eth0-anual.png", 3000, 3);
  Start();
  const struct {
    std::string Target;
    const std::string& Content;
  } cases[] = {
      {"/eth0-dia.png", dia},
      {"/eth0-day.png", dia},
      {"/eth0-mes.png", mes},
      {"/eth0-month.png", mes},
      {"/eth0-anual.png", anual},
      {"/eth0-year.png", anual},
      {"http://127.0.0.1/eth0-dia.png", dia},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    auto r = Get(c.Target);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, 200u);
    EXPECT_EQ(r->Header("Content-Type"), "image/png");
    EXPECT_EQ(r->Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(c.Content.size()));
    EXPECT_EQ(r->Body, c.Content);
  }
}

// Follows the router's redirects, as a browser would, to the final answer.
std::optional<Reply> getFollowing(ServedDir& d, std::string target) {
  for (int hop = 0; hop < 4; ++hop) {
    Client c(d.Port());
    auto r = c.Request(RequestText("GET", target));
    if (!r || r->Status != 307) return r;
    target = r->Header("Location");
  }
  return std::nullopt;
}

TEST_F(Routes, NothingButTheViewImagesInsideTheDirectoryIsEverOpened) {
  Image("eth0-dia.png");
  // Files that must stay out of reach, beside and above the served directory.
  Image("eth0-week.png");
  Image(".hidden-dia.png");
  Image(".velandra-tmp-1-dia.png");
  Image(".velandra.lock");
  WriteFile(root_ + "/secret-dia.png", "secret");
  std::filesystem::create_directory(dir_ + "/sub");
  WriteFile(dir_ + "/sub/inner-dia.png", "inner");
  WriteFile(dir_ + "/a\\b-dia.png", "backslash");
  Start();
  const std::string refused[] = {
      "/eth0-week.png",
      "/-dia.png",
      "/-day.png",
      "/.hidden-dia.png",
      "/%2Ehidden-dia.png",
      "/.velandra-tmp-1-dia.png",
      "/.velandra.lock",
      "/sub%2Finner-dia.png",
      "/sub/inner-dia.png",
      "/%2E%2E%2Fsecret-dia.png",
      "/../secret-dia.png",
      "/graficas/../secret-dia.png",
      "/..%5Csecret-dia.png",
      "/..\\secret-dia.png",
      "/a%5Cb-dia.png",
      "/a\\b-dia.png",
      "/eth0-dia.png%00",
      "/x%00-dia.png",
      "/eth0-dia.png%2F",
      "/missing-dia.png",
      "/graficas",
  };
  for (const std::string& target : refused) {
    SCOPED_TRACE(target);
    expectErrorResponse(getFollowing(*this, target), 404, "404 page not found");
  }
}

TEST_F(Routes, ALinkToARegularImageIsServedAndOtherKindsOfFileAreNot) {
  const std::string outside = ImageBytes(1234, 9);
  WriteFile(root_ + "/elsewhere.png", outside);
  ASSERT_EQ(::symlink((root_ + "/elsewhere.png").c_str(), (dir_ + "/link-dia.png").c_str()), 0);
  ASSERT_EQ(::symlink(root_.c_str(), (dir_ + "/dirlink-dia.png").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", (dir_ + "/dangling-dia.png").c_str()), 0);
  std::filesystem::create_directory(dir_ + "/dir-dia.png");
  ASSERT_EQ(::mkfifo((dir_ + "/fifo-dia.png").c_str(), 0644), 0);
  Start();

  auto link = Get("/link-dia.png");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->Status, 200u);
  EXPECT_EQ(link->Body, outside);
  for (std::string_view target :
       {"/dirlink-dia.png", "/dangling-dia.png", "/dir-dia.png", "/fifo-dia.png"}) {
    SCOPED_TRACE(target);
    expectErrorResponse(Get(target), 404, "404 page not found");
  }
}

TEST_F(Routes, AnEmptyDirectoryNameMeansTheWorkingDirectory) {
  const std::string content = Image("eth0-dia.png");
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  Start(std::chrono::minutes(5), std::string());
  auto img = Get("/eth0-dia.png");
  auto page = Get("/");
  std::filesystem::current_path(saved);
  ASSERT_TRUE(img && page);
  EXPECT_EQ(img->Body, content);
  EXPECT_NE(page->Body.find("<h2 id=\"eth0\">"), std::string::npos);
}

}  // namespace
}  // namespace velandra::web::testing

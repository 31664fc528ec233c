// Generated pages go gzip-compressed to the clients that take it, and as
// they are to the others: the same page either way, once decompressed.
#include "web/compression.h"

#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "support/process.h"

namespace velandra::web::testing {
namespace {

struct AcceptCase {
  std::vector<std::string> Fields;
  bool Gzip;
};

TEST(AcceptsGzip, FollowsTheCodingsAndTheirWeights) {
  const AcceptCase cases[] = {
      {{}, false},
      {{""}, false},
      {{"gzip"}, true},
      {{"GZip"}, true},
      {{"x-gzip"}, true},
      {{"deflate, gzip;q=0.5, br"}, true},
      {{"br;q=1.0, gzip ; q=0.001"}, true},
      {{"gzip;q=0"}, false},
      {{"gzip;q=0.000"}, false},
      {{"gzip;Q=0"}, false},
      {{"identity"}, false},
      {{"deflate, br"}, false},
      {{"*"}, true},
      {{"*;q=0"}, false},
      // A coding named outright outweighs "*".
      {{"*, gzip;q=0"}, false},
      {{"*;q=0, gzip"}, true},
      // A weight that is not one leaves its element out.
      {{"gzip;q=2"}, false},
      {{"gzip;q=0.5x"}, false},
      {{"gzip;q=1.0001"}, false},
      {{"br", "gzip"}, true},
      {{"gzip;q=0", "gzip"}, true},
  };
  for (const AcceptCase& c : cases) {
    http::request_header<> header;
    std::string trace;
    for (const std::string& field : c.Fields) {
      header.insert(http::field::accept_encoding, field);
      trace += "[" + field + "]";
    }
    EXPECT_EQ(AcceptsGzip(header), c.Gzip) << trace;
  }
}

class Compressed : public ServedDir {
 protected:
  // Enough interfaces for a page well past the size that is compressed.
  void ManyImages(int count) {
    for (int i = 0; i < count; ++i) Image("eth" + std::to_string(i) + "-dia.png", 10);
  }

  // What gzip -d makes of `bytes`; nothing when it is not a whole gzip file.
  std::optional<std::string> Gunzip(const std::string& bytes) {
    const std::string path = root_ + "/answer.gz";
    WriteFile(path, bytes);
    const support::Outcome o = support::RunCommand({"gzip", "-dc", path});
    if (o.Status != 0) return std::nullopt;
    return o.Out;
  }
};

TEST_F(Compressed, ALargePageGoesCompressedToAClientThatTakesGzipAndAsItIsToOthers) {
  ManyImages(60);
  Start();
  auto plain = Get("/");
  auto zipped = Get("/", "Accept-Encoding: gzip, deflate\r\n");
  auto refused = Get("/", "Accept-Encoding: gzip;q=0, *\r\n");
  ASSERT_TRUE(plain && zipped && refused);
  ASSERT_EQ(plain->Status, 200u);
  ASSERT_GT(plain->Body.size(), kSmallestCompressed);
  EXPECT_FALSE(plain->Has("Content-Encoding"));
  EXPECT_EQ(plain->Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain->Header("Content-Length"), std::to_string(plain->Body.size()));

  EXPECT_EQ(zipped->Status, 200u);
  EXPECT_EQ(zipped->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped->Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(zipped->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(zipped->Header("Cache-Control"), "no-cache");
  EXPECT_EQ(zipped->Header("Content-Length"), std::to_string(zipped->Body.size()));
  EXPECT_LT(zipped->Body.size(), plain->Body.size() / 4);
  EXPECT_EQ(Gunzip(zipped->Body), plain->Body);

  EXPECT_FALSE(refused->Has("Content-Encoding"));
  EXPECT_EQ(refused->Body, plain->Body);

  // HEAD: the fields of its GET, the compressed length among them.
  auto head = Head("/", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(head->Header("Content-Length"), zipped->Header("Content-Length"));
  EXPECT_TRUE(head->Body.empty());
}

TEST_F(Compressed, ASmallPageGoesAsItIsWithoutVary) {
  Image("eth0-dia.png");
  Start();
  auto r = Get("/", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_LT(r->Body.size(), kSmallestCompressed);
  EXPECT_FALSE(r->Has("Content-Encoding"));
  EXPECT_FALSE(r->Has("Vary"));
  EXPECT_NE(r->Body.find("eth0-dia.png"), std::string::npos);
}

TEST_F(Compressed, TheCompressedPageFollowsTheDirectory) {
  ManyImages(60);
  Start();
  auto before = Get("/", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->Header("Content-Encoding"), "gzip");
  Image("nueva-dia.png", 10);
  auto after = Get("/", "Accept-Encoding: gzip\r\n");
  auto plain = Get("/");
  ASSERT_TRUE(after && plain);
  const auto page = Gunzip(after->Body);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, plain->Body);
  EXPECT_NE(page->find("nueva-dia.png"), std::string::npos);
  EXPECT_NE(Gunzip(before->Body), page);
}

TEST_F(Compressed, AnImageIsNeverCompressed) {
  const std::string image = Image("eth0-dia.png", 50000);
  Start();
  auto r = Get("/eth0-dia.png", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Has("Content-Encoding"));
  EXPECT_EQ(r->Body, image);
}

// curl asks for gzip and decompresses: it must get the page a plain GET gets.
TEST_F(Compressed, CurlGetsThePageWhenItAsksForCompression) {
  ManyImages(60);
  Start();
  auto plain = Get("/");
  ASSERT_TRUE(plain.has_value());
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/";
  const support::Outcome o = support::RunCommand({"curl", "-s", "--compressed", url});
  if (o.Status == support::kCannotRun) GTEST_SKIP() << "curl is not installed";
  ASSERT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, plain->Body);
  const support::Outcome sizes = support::RunCommand(
      {"curl", "-s", "--compressed", "-o", "/dev/null", "-w", "%{size_download}", url});
  ASSERT_EQ(sizes.Status, 0) << sizes.Err;
  EXPECT_LT(std::stoul(sizes.Out), plain->Body.size() / 4);
}

}  // namespace
}  // namespace velandra::web::testing

#include "collector/bootid.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/temp_dir.h"

namespace velandra::collector {
namespace {

using support::TempDir;

struct BootIDCase {
  const char* Name;
  std::string Content;
  std::string Want;  // empty: "boot_id vacío"
};

class BootIDContent : public ::testing::TestWithParam<BootIDCase> {};

TEST_P(BootIDContent, TrimsWhiteSpace) {
  TempDir dir;
  dir.Write("boot_id", GetParam().Content);
  auto id = ReadBootID(dir.File("boot_id"));
  if (GetParam().Want.empty()) {
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Message(), "boot_id vacío");
  } else {
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    EXPECT_EQ(*id, GetParam().Want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootIDContent,
    ::testing::Values(BootIDCase{"WordAndLineFeed", "3f1c2a9e-0b7d-4e55-9a0e-5d1f0c6b7e21\n",
                                 "3f1c2a9e-0b7d-4e55-9a0e-5d1f0c6b7e21"},
                      BootIDCase{"Empty", "", ""}, BootIDCase{"OnlyWhiteSpace", " \t\r\n\v\f", ""},
                      // U+00A0, U+3000 and U+2028 are white space too; inner blanks stay.
                      BootIDCase{"UnicodeSpace",
                                 "\xC2\xA0\xE3\x80\x80"
                                 "a b\xE2\x80\xA8\n",
                                 "a b"},
                      BootIDCase{"OnlyUnicodeSpace", "\xE2\x80\x83\xC2\x85", ""},
                      // A lone continuation byte or a non-space accented letter is kept.
                      BootIDCase{"NonSpaceUTF8", "\xC3\xA9x\x80 ", "\xC3\xA9x\x80"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ReadBootID, MissingFileKeepsTheCause) {
  TempDir dir;
  auto id = ReadBootID(dir.File("absent"));
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().Message().starts_with("leyendo boot_id: ")) << id.error().Message();
  EXPECT_TRUE(id.error().IsErrno(ENOENT));
}

TEST(ReadBootID, EmptyPathReadsTheKernelsFile) {
  auto id = ReadBootID();
  if (!id && id.error().IsErrno(ENOENT)) GTEST_SKIP() << "no " << kBootIDPath << " here";
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(id->size(), 36u) << *id;
  EXPECT_EQ(*id, *ReadBootID(kBootIDPath));
}

}  // namespace
}  // namespace velandra::collector

#include "collector/sysfs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "support/temp_dir.h"

namespace velandra::collector {
namespace {

using support::TempDir;

// An interface directory as sysfs lays it out.
void addInterface(const TempDir& root, const std::string& name, const std::string& index,
                  const std::string& rx, const std::string& tx) {
  root.Write(name + "/ifindex", index + "\n");
  root.Write(name + "/statistics/rx_bytes", rx + "\n");
  root.Write(name + "/statistics/tx_bytes", tx + "\n");
}

struct UintCase {
  const char* Name;
  std::string Content;
  bool Ok;
  uint64_t Value;
};

class ReadUintCases : public ::testing::TestWithParam<UintCase> {};

// A failure sets the value too: the largest one for a number past 64 bits, else 0.
TEST_P(ReadUintCases, ParsesDecimalOnly) {
  TempDir dir;
  dir.Write("n", GetParam().Content);
  uint64_t value = 12345;
  auto got = ReadUint(dir.File("n"), &value);
  if (GetParam().Ok) {
    EXPECT_TRUE(got.has_value()) << got.error().Message();
  } else {
    EXPECT_FALSE(got.has_value()) << "read " << value;
  }
  EXPECT_EQ(value, GetParam().Value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUintCases,
    ::testing::Values(
        UintCase{"LineFeed", "123\n", true, 123}, UintCase{"Spaces", "  7 \t", true, 7},
        UintCase{"Zero", "0", true, 0}, UintCase{"LeadingZeros", "007", true, 7},
        UintCase{"Max", "18446744073709551615\n", true, std::numeric_limits<uint64_t>::max()},
        UintCase{"TwoTo64", "18446744073709551616\n", false, std::numeric_limits<uint64_t>::max()},
        UintCase{"Huge", "99999999999999999999999", false, std::numeric_limits<uint64_t>::max()},
        UintCase{"HugeThenLetter", "99999999999999999999999x", false, 0},
        UintCase{"Plus", "+5", false, 0}, UintCase{"Minus", "-5", false, 0},
        UintCase{"Hex", "0x10", false, 0}, UintCase{"InnerBlank", "1 2", false, 0},
        UintCase{"Underscore", "1_000", false, 0}, UintCase{"Empty", "", false, 0},
        UintCase{"Blank", "\n", false, 0}, UintCase{"Word", "abc", false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ReadUintFile, MissingFileIsTheSystemError) {
  TempDir dir;
  uint64_t value = 12345;
  auto got = ReadUint(dir.File("absent"), &value);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(got.error().IsErrno(ENOENT));
  EXPECT_EQ(got.error().Message(), "open " + dir.File("absent") + ": no such file or directory");
}

TEST(SysfsReader, NameIsSysfs) { EXPECT_EQ(SysfsReader().Name(), "sysfs"); }

TEST(SysfsReader, ReadsInByteOrderOfNames) {
  TempDir root;
  addInterface(root, "wlan0", "3", "30", "31");
  addInterface(root, "lo", "1", "10", "11");
  addInterface(root, "eth0", "2", "20", "21");
  // Upper case sorts before lower case in byte order.
  addInterface(root, "Br0", "4", "40", "41");
  auto got = SysfsReader(root.Path()).Read();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  std::vector<Counter> want = {
      {"Br0", 4, 0, 40, 41, true, true},
      {"eth0", 2, 0, 20, 21, true, true},
      {"lo", 1, 0, 10, 11, true, true},
      {"wlan0", 3, 0, 30, 31, true, true},
  };
  EXPECT_EQ(*got, want);
}

TEST(SysfsReader, SkipsEntriesWithoutAnIndex) {
  TempDir root;
  addInterface(root, "eth0", "2", "20", "21");
  root.Write("bonding_masters", "\n");               // a plain file
  root.Write("noindex/statistics/rx_bytes", "5\n");  // a directory without ifindex
  addInterface(root, "badindex", "x2", "1", "1");
  addInterface(root, "hugeindex", "9223372036854775808", "1", "1");
  auto got = SysfsReader(root.Path()).Read();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Name, "eth0");
}

TEST(SysfsReader, FailedStatisticsOnlyClearTheirFlag) {
  TempDir root;
  root.Write("nostats/ifindex", "5\n");
  root.Write("badrx/ifindex", "6\n");
  root.Write("badrx/statistics/rx_bytes", "-1\n");
  root.Write("badrx/statistics/tx_bytes", "60\n");
  root.Write("bigtx/ifindex", "7\n");
  root.Write("bigtx/statistics/rx_bytes", "70\n");
  root.Write("bigtx/statistics/tx_bytes", "18446744073709551616\n");
  auto got = SysfsReader(root.Path()).Read();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  std::vector<Counter> want = {
      {"badrx", 6, 0, 0, 60, false, true},
      {"bigtx", 7, 0, 70, std::numeric_limits<uint64_t>::max(), true, false},
      {"nostats", 5, 0, 0, 0, false, false},
  };
  EXPECT_EQ(*got, want);
}

TEST(SysfsReader, TrailingSeparatorReadsTheSameFiles) {
  TempDir root;
  addInterface(root, "eth0", "2", "20", "21");
  auto plain = SysfsReader(root.Path()).Read();
  auto slash = SysfsReader(root.Path() + "/").Read();
  auto slashes = SysfsReader(root.Path() + "//").Read();
  ASSERT_TRUE(plain && slash && slashes);
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_EQ(*plain, *slash);
  EXPECT_EQ(*plain, *slashes);
}

TEST(SysfsReader, EmptyRootGivesEmptyReading) {
  TempDir root;
  auto got = SysfsReader(root.Path()).Read();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_TRUE(got->empty());
}

TEST(SysfsReader, UnlistableRootFails) {
  TempDir root;
  const std::string missing = root.File("absent");
  auto got = SysfsReader(missing).Read();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("leyendo " + missing + ": "))
      << got.error().Message();
  EXPECT_TRUE(got.error().IsErrno(ENOENT));
}

TEST(SysfsReader, EmptyRootFieldReadsTheHost) {
  auto got = SysfsReader().Read();
  if (!got && got.error().IsErrno(ENOENT)) GTEST_SKIP() << "no " << kSysfsRoot << " here";
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  bool hasLo = false;
  for (const Counter& c : *got) hasLo |= (c.Name == "lo" && c.Index == 1 && c.RXOK && c.TXOK);
  EXPECT_TRUE(hasLo);
}

}  // namespace
}  // namespace velandra::collector

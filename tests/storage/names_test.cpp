#include "storage/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velandra::storage {
namespace {

struct SanitizeCase {
  std::string Name;
  std::string Base;
};

class SanitizeNameTest : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeNameTest, MakesFileBase) {
  EXPECT_EQ(SanitizeName(GetParam().Name), GetParam().Base);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, SanitizeNameTest,
    testing::Values(SanitizeCase{"eth0", "eth0"}, SanitizeCase{"br-lan.100", "br-lan.100"},
                    SanitizeCase{"wg+vpn", "wg+vpn"}, SanitizeCase{".hidden", "_x2Ehidden"},
                    SanitizeCase{"wlan 0", "wlan_x200"}, SanitizeCase{"a/b", "a_x2Fb"},
                    SanitizeCase{"enp3s0~1", "enp3s0_x7E1"},
                    SanitizeCase{"veth\xC3\xB1", "veth_xC3_xB1"}, SanitizeCase{"", "_vacio"},
                    SanitizeCase{"a.", "a."}, SanitizeCase{"x@y_z", "x@y_z"},
                    SanitizeCase{"a:b%c", "a_x3Ab_x25c"},
                    SanitizeCase{std::string("\x01\x7f\xff", 3), "_x01_x7F_xFF"},
                    SanitizeCase{std::string("a\0b", 3), "a_x00b"}));

TEST(SanitizeNameTest, NeverYieldsTildeOrSlashForAnyByte) {
  for (int c = 0; c < 256; ++c) {
    std::string name(1, static_cast<char>(c));
    name += static_cast<char>(c);
    std::string base = SanitizeName(name);
    EXPECT_EQ(base.find('~'), std::string::npos) << c;
    EXPECT_EQ(base.find('/'), std::string::npos) << c;
    EXPECT_LE(base.size(), 4 * name.size()) << c;
    EXPECT_NE(base.front(), '.') << c;
  }
}

TEST(UniqueBaseTest, PlainBaseWhenFree) {
  EXPECT_EQ(UniqueBase("a/b", [](const std::string&) { return false; }), "a_x2Fb");
}

TEST(UniqueBaseTest, FirstFreeSuffixFromTwo) {
  std::set<std::string> taken{"a_x2Fb", "a_x2Fb~2"};
  auto isTaken = [&](const std::string& s) { return taken.contains(s); };
  EXPECT_EQ(UniqueBase("a_x2Fb", isTaken), "a_x2Fb~3");
  taken.erase("a_x2Fb~2");
  EXPECT_EQ(UniqueBase("a/b", isTaken), "a_x2Fb~2");
}

}  // namespace
}  // namespace velandra::storage

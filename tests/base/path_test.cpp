#include "base/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velandra::base {
namespace {

struct CleanCase {
  const char* In;
  const char* Want;
};

class CleanPath : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanPath, Cleans) { EXPECT_EQ(base::CleanPath(GetParam().In), GetParam().Want); }

INSTANTIATE_TEST_SUITE_P(
    Table, CleanPath,
    testing::Values(CleanCase{"", "."}, CleanCase{".", "."}, CleanCase{"/", "/"},
                    CleanCase{"//", "/"}, CleanCase{"/a/b/", "/a/b"}, CleanCase{"//a//b", "/a/b"},
                    CleanCase{"./a/./b/.", "a/b"}, CleanCase{"/a/b/../c", "/a/c"},
                    CleanCase{"/../a", "/a"}, CleanCase{"/a/../../..", "/"},
                    CleanCase{"a/../..", ".."}, CleanCase{"../../a", "../../a"},
                    CleanCase{"a/b/../../c/..", "."}, CleanCase{"/a/...", "/a/..."},
                    CleanCase{"/a/.b/..c", "/a/.b/..c"}));

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(JoinPath("/srv/g", ".velandra"), "/srv/g/.velandra");
  EXPECT_EQ(JoinPath("/", ".velandra"), "/.velandra");
  EXPECT_EQ(JoinPath("/srv/g/", "../x"), "/srv/x");
  EXPECT_EQ(JoinPath("", "a"), "a");
  EXPECT_EQ(JoinPath("/a", ""), "/a");
}

TEST(AbsPath, AbsoluteNeedsNoWorkingDirectory) {
  auto got = AbsPath("/x/./y//");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "/x/y");
}

TEST(DirOfTest, DirectoryPartOfAPath) {
  struct Case {
    std::string Path, Want;
  };
  for (const Case& c : std::vector<Case>{{"a.png", "."},
                                         {"/a.png", "/"},
                                         {"salida/a.png", "salida"},
                                         {"/var/lib/velandra/a.png", "/var/lib/velandra"},
                                         {"./a.png", "."}}) {
    EXPECT_EQ(DirOf(c.Path), c.Want) << c.Path;
  }
}

}  // namespace
}  // namespace velandra::base

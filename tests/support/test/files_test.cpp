#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::support {
namespace {

using Strings = std::vector<std::string>;

TEST(TempDir, WritesMakeTheirDirectoriesAndEverythingGoesAtTheEnd) {
  std::string path;
  {
    TempDir dir;
    path = dir.Path();
    dir.Write("a/b/c", "contenido");
    EXPECT_EQ(ReadFile(dir.File("a/b/c")), "contenido");
    EXPECT_EQ(dir.Mkdir("d/e"), dir.File("d/e"));
    // Left read-only, as some tests leave their output directories.
    ASSERT_EQ(::chmod(dir.File("a/b").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(dir.File("a").c_str(), 0500), 0);
    EXPECT_EQ(Names(path), (Strings{"a", "d"}));
  }
  EXPECT_FALSE(Exists(path));
}

TEST(TempDir, TwoAreNeverTheSame) {
  TempDir a, b;
  EXPECT_NE(a.Path(), b.Path());
}

TEST(Text, LinesAndCounts) {
  const std::string log = "uno x\n\ndos x x\ntres";
  EXPECT_EQ(Lines(log), (Strings{"uno x", "", "dos x x", "tres"}));
  EXPECT_EQ(Lines(""), Strings{});
  EXPECT_EQ(LastLine(log), "tres");
  EXPECT_EQ(LastLine("uno\n"), "uno");
  EXPECT_EQ(LinesWith(log, "x"), (Strings{"uno x", "dos x x"}));
  EXPECT_EQ(Count(log, "x"), 3u);
  EXPECT_EQ(Count(log, "x x"), 1u);
  EXPECT_EQ(Count("aaa", "aa"), 1u) << "occurrences do not overlap";
}

TEST(Files, ExistsSeesADanglingLinkAndModeOfTheBits) {
  TempDir dir;
  ASSERT_EQ(::symlink(dir.File("nada").c_str(), dir.File("enlace").c_str()), 0);
  EXPECT_TRUE(Exists(dir.File("enlace")));
  EXPECT_FALSE(Exists(dir.File("nada")));
  WriteFile(dir.File("f"));
  ASSERT_EQ(::chmod(dir.File("f").c_str(), 0640), 0);
  EXPECT_EQ(ModeOf(dir.File("f")), 0640u);
  EXPECT_EQ(ModeOf(dir.File("nada")), 0u);
}

}  // namespace
}  // namespace velandra::support

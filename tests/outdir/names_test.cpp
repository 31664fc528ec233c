#include "outdir/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velandra::outdir {
namespace {

using traffic::Views;

TEST(ImageFileNameTest, FileBaseDashSuffixPng) {
  struct Case {
    const char* Base;
    const char* Want[3];
  };
  const Case cases[] = {
      {"eth0", {"eth0-dia.png", "eth0-mes.png", "eth0-anual.png"}},
      {"a_x2Fb", {"a_x2Fb-dia.png", "a_x2Fb-mes.png", "a_x2Fb-anual.png"}},
      {"br-lan.10", {"br-lan.10-dia.png", "br-lan.10-mes.png", "br-lan.10-anual.png"}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ImageFileName(c.Base, Views()[i]), c.Want[i]);
    }
  }
}

struct PathCase {
  std::string Base;
  bool Ok;
};

class ImagePathTest : public testing::TestWithParam<PathCase> {};

// File bases come from the database: only the ones the store can make may
// become a path, and every path stays directly inside the output directory.
TEST_P(ImagePathTest, StaysInsideTheOutputDirectory) {
  const traffic::View& day = traffic::Views()[0];
  auto path = ImagePath("/srv/graficas", GetParam().Base, day);
  ASSERT_EQ(path.has_value(), GetParam().Ok);
  if (path) {
    EXPECT_EQ(*path, "/srv/graficas/" + GetParam().Base + "-dia.png");
  } else {
    EXPECT_EQ(path.error().Message(), "nombre de archivo no válido");
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, ImagePathTest,
                         testing::Values(PathCase{"eth0", true}, PathCase{"a_x2Fb~2", true},
                                         PathCase{"..", true}, PathCase{"", false},
                                         PathCase{"../victima", false}, PathCase{"a/b", false},
                                         PathCase{std::string("a\0b", 3), false}));

// Links and bookmarks of the earlier English names still reach their images.
TEST(ViewTables, EarlierEnglishEndingsNameTheCurrentImages) {
  struct Case {
    std::string_view Name;
    std::optional<std::string> Want;
  };
  const Case cases[] = {
      {"eth0-day.png", "eth0-dia.png"},        {"eth0-month.png", "eth0-mes.png"},
      {"br-lan-year.png", "br-lan-anual.png"}, {"-day.png", "-dia.png"},
      {"eth0-dia.png", std::nullopt},          {"eth0-day.png.bak", std::nullopt},
      {"eth0-days.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CurrentImageName(c.Name), c.Want);
  }
}

// These names are on disk in every installation: a change would orphan them.
TEST(FixedNames, LocksHistoryAndTemporaries) {
  EXPECT_EQ(HistoryFileName("/var/lib/velandra"), "/var/lib/velandra/history.sqlite3");
  EXPECT_EQ(StateLockFileName("/var/lib/velandra"), "/var/lib/velandra/lock");
  EXPECT_EQ(HistoryRestoreFileName("/var/lib/velandra"),
            "/var/lib/velandra/history.sqlite3.restaurando");
  EXPECT_EQ(OutputLockFileName("/srv/graficas"), "/srv/graficas/.velandra.lock");
  struct Case {
    const char* Name;
    bool Temp;
  } cases[] = {{".velandra-tmp-123456.png", true}, {".velandra-tmp-.png", true},
               {".velandra-tmp-1.png.bak", false}, {"velandra-tmp-1.png", false},
               {".velandra-tmp-1.jpg", false},     {"eth0-dia.png", false}};
  for (const Case& c : cases) EXPECT_EQ(IsTempImage(c.Name), c.Temp) << c.Name;
}

}  // namespace
}  // namespace velandra::outdir

#include "traffic/view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace velandra::traffic {
namespace {

using std::chrono::hours;

TEST(ViewsTest, TableRowsInOrder) {
  const auto& v = Views();
  ASSERT_EQ(v.size(), 3u);

  EXPECT_EQ(v[0].Suffix, "dia");
  EXPECT_EQ(v[0].Title, "Diaria (últimas 24 horas)");
  EXPECT_EQ(v[0].Length, hours(24));
  EXPECT_EQ(v[0].Level, 60);
  EXPECT_EQ(v[0].Resolution, "1 min");
  EXPECT_EQ(v[0].Ticks, TickStyle::Hours);
  EXPECT_EQ(v[0].LegacySuffix, "day");

  EXPECT_EQ(v[1].Suffix, "mes");
  EXPECT_EQ(v[1].Title, "Mensual (últimos 30 días)");
  EXPECT_EQ(v[1].Length, hours(720));
  EXPECT_EQ(v[1].Level, 1800);
  EXPECT_EQ(v[1].Resolution, "30 min");
  EXPECT_EQ(v[1].Ticks, TickStyle::Days);
  EXPECT_EQ(v[1].LegacySuffix, "month");

  EXPECT_EQ(v[2].Suffix, "anual");
  EXPECT_EQ(v[2].Title, "Anual (últimos 365 días)");
  EXPECT_EQ(v[2].Length, hours(8760));
  EXPECT_EQ(v[2].Level, 21600);
  EXPECT_EQ(v[2].Resolution, "6 h");
  EXPECT_EQ(v[2].Ticks, TickStyle::Months);
  EXPECT_EQ(v[2].LegacySuffix, "year");
}

// Each view reads a stored level, and retention keeps that level longer than
// the view shows, so a graph never shows a span already emptied.
TEST(ViewsTest, LevelsAreStoredLevelsKeptLongerThanShown) {
  struct Level {
    int64_t Width;
    std::chrono::hours Retention;
  };
  const Level levels[] = {{60, hours(48)}, {1800, hours(768)}, {21600, hours(8808)}};
  for (const View& v : Views()) {
    SCOPED_TRACE(v.Suffix);
    const Level* found = nullptr;
    for (const Level& l : levels) {
      if (l.Width == v.Level) found = &l;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_LT(v.Length, found->Retention);
    // Whole buckets tile the window.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(v.Length).count() % v.Level, 0);
  }
}

TEST(ViewWindowsTest, WindowsFollowTheViewTable) {
  EXPECT_EQ(ViewWindows(), (std::vector<Window>{{.Level = 60, .Length = hours(24)},
                                                {.Level = 1800, .Length = hours(720)},
                                                {.Level = 21600, .Length = hours(8760)}}));
}

}  // namespace
}  // namespace velandra::traffic

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/zone.h"
#include "graph/time_axis.h"
#include "traffic/view.h"

namespace velandra::graph {
namespace {

using namespace std::chrono_literals;
using traffic::View;
using traffic::Views;

const View& dia() { return Views()[0]; }
const View& mes() { return Views()[1]; }
const View& anual() { return Views()[2]; }

const base::TimeZone* zone(const char* name) { return base::LocateZone(name); }

base::Time utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return base::Time(date::sys_days(date::year(y) / m / d) + std::chrono::hours(h) +
                    std::chrono::minutes(mi) + std::chrono::seconds(s));
}

std::vector<std::string> labels(const std::vector<Tick>& ts) {
  std::vector<std::string> out;
  for (const Tick& t : ts) out.push_back(t.Label);
  return out;
}

// The ticks that the layout keeps: strictly inside the window.
std::vector<Tick> inside(const std::vector<Tick>& ts, base::Time start, base::Time end) {
  std::vector<Tick> out;
  for (const Tick& t : ts) {
    if (t.T > start && t.T < end) out.push_back(t);
  }
  return out;
}

void expectStrictlyAscending(const std::vector<Tick>& ts) {
  for (size_t i = 1; i < ts.size(); ++i) EXPECT_LT(ts[i - 1].T, ts[i].T) << i;
}

TEST(MonthNamesTest, SpanishAbbreviationsInOrder) {
  const std::vector<std::string> want = {"ene", "feb", "mar", "abr", "may", "jun",
                                         "jul", "ago", "sep", "oct", "nov", "dic"};
  ASSERT_EQ(kMonthNames.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(kMonthNames[i], want[i]);
}

// --- daily view ---

TEST(DailyTicksTest, WindowOnTheHourShows23Lines) {
  const base::Time start = utc(2025, 3, 4, 12);
  const base::Time end = start + 24h;
  const std::vector<Tick> ts = Ticks(dia(), zone("UTC"), start, end);
  ASSERT_EQ(ts.size(), 25u);
  EXPECT_EQ(ts.front().T, start);
  EXPECT_EQ(ts.back().T, end);
  EXPECT_EQ(inside(ts, start, end).size(), 23u);
  for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(ts[i].T, start + std::chrono::hours(i));

  EXPECT_EQ(ts[0].Label, "12:00");
  EXPECT_FALSE(ts[0].Major);
  EXPECT_EQ(ts[1].Label, "");
  EXPECT_EQ(ts[2].Label, "14:00");
  EXPECT_EQ(ts[11].Label, "");
  // Midnight carries the date and is major.
  EXPECT_EQ(ts[12].Label, "05/03");
  EXPECT_TRUE(ts[12].Major);
  EXPECT_EQ(ts[14].Label, "02:00");
  EXPECT_FALSE(ts[14].Major);
}

TEST(DailyTicksTest, WindowBetweenHoursShows24Lines) {
  const base::Time start = utc(2025, 3, 4, 12, 30);
  const base::Time end = start + 24h;
  const std::vector<Tick> ts = Ticks(dia(), zone("UTC"), start, end);
  EXPECT_EQ(ts.front().T, utc(2025, 3, 4, 12));
  EXPECT_EQ(ts.back().T, utc(2025, 3, 5, 12));
  EXPECT_EQ(inside(ts, start, end).size(), 24u);
}

// A zone with a half-hour offset west of UTC: lines on local hours.
TEST(DailyTicksTest, HalfHourZoneWestOfUtc) {
  const base::Time start = utc(2024, 1, 15, 12);  // 08:30 NST
  const std::vector<Tick> ts = Ticks(dia(), zone("America/St_Johns"), start, start + 24h);
  ASSERT_FALSE(ts.empty());
  EXPECT_EQ(ts.front().T, utc(2024, 1, 15, 11, 30));  // 08:00 NST
  EXPECT_EQ(ts.front().Label, "08:00");
  expectStrictlyAscending(ts);
  for (const Tick& t : ts) {
    EXPECT_EQ(std::chrono::floor<std::chrono::hours>(t.T) + 30min, t.T);
  }
  const std::vector<Tick> vis = inside(ts, start, start + 24h);
  EXPECT_EQ(vis.size(), 24u);
  // 00:00 NST is 03:30 UTC.
  bool sawMidnight = false;
  for (const Tick& t : ts) {
    if (t.Major) {
      EXPECT_EQ(t.T, utc(2024, 1, 16, 3, 30));
      EXPECT_EQ(t.Label, "16/01");
      sawMidnight = true;
    }
  }
  EXPECT_TRUE(sawMidnight);
}

// Madrid, 31 March 2024: 02:00 CET becomes 03:00 CEST. Every real hour has
// exactly one line; the skipped 02:00 has none and its label is missing.
TEST(DailyTicksTest, MadridSpringForwardNoDuplicateNoGap) {
  const base::Time start = utc(2024, 3, 30, 11);  // 12:00 CET
  const base::Time end = start + 24h;             // 13:00 CEST
  const std::vector<Tick> ts = Ticks(dia(), zone("Europe/Madrid"), start, end);
  ASSERT_EQ(ts.size(), 25u);
  for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(ts[i].T, start + std::chrono::hours(i)) << i;

  const std::vector<std::string> want = {
      "12:00", "", "14:00", "", "16:00", "", "18:00", "", "20:00", "",
      "22:00", "", "31/03", "",  // 00:00 and 01:00 CET
      "",                        // 03:00 CEST, odd
      "04:00", "", "06:00", "", "08:00", "", "10:00", "", "12:00", ""};
  EXPECT_EQ(labels(ts), want);
  EXPECT_TRUE(ts[12].Major);
  int majors = 0;
  for (const Tick& t : ts) majors += t.Major ? 1 : 0;
  EXPECT_EQ(majors, 1);
}

// Madrid, 27 October 2024: 03:00 CEST becomes 02:00 CET, so 02:00 comes twice.
// It gets one line, not two, and every other hour its own.
TEST(DailyTicksTest, MadridFallBackRepeatedHourOnce) {
  const base::Time start = utc(2024, 10, 26, 10);  // 12:00 CEST
  const base::Time end = start + 24h;              // 11:00 CET
  const std::vector<Tick> ts = Ticks(dia(), zone("Europe/Madrid"), start, end);
  expectStrictlyAscending(ts);
  ASSERT_EQ(ts.size(), 24u);
  EXPECT_EQ(ts.front().T, start);
  EXPECT_EQ(ts.back().T, end);

  const std::vector<std::string> want = {"12:00", "", "14:00", "", "16:00", "", "18:00", "",
                                         "20:00", "", "22:00", "", "27/10", "", "02:00", "",
                                         "04:00", "", "06:00", "", "08:00", "", "10:00", ""};
  EXPECT_EQ(labels(ts), want);
  // 00:00 CEST and 01:00 CEST, then 02:00 once, then 03:00 CET.
  EXPECT_EQ(ts[12].T, utc(2024, 10, 26, 22));
  EXPECT_EQ(ts[13].T, utc(2024, 10, 26, 23));
  EXPECT_EQ(ts[15].T, utc(2024, 10, 27, 2));
  EXPECT_TRUE(ts[14].T == utc(2024, 10, 27, 0) || ts[14].T == utc(2024, 10, 27, 1));
}

// New York, west of UTC: 10 March and 3 November 2024.
TEST(DailyTicksTest, NewYorkClockChanges) {
  const base::TimeZone* ny = zone("America/New_York");
  {
    const base::Time start = utc(2024, 3, 9, 17);  // 12:00 EST
    const std::vector<Tick> ts = Ticks(dia(), ny, start, start + 24h);
    ASSERT_EQ(ts.size(), 25u);
    for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(ts[i].T, start + std::chrono::hours(i));
    for (const Tick& t : ts) EXPECT_NE(t.Label, "02:00");
  }
  {
    const base::Time start = utc(2024, 11, 2, 16);  // 12:00 EDT
    const std::vector<Tick> ts = Ticks(dia(), ny, start, start + 24h);
    expectStrictlyAscending(ts);
    ASSERT_EQ(ts.size(), 24u);
    int ones = 0;
    for (const Tick& t : ts) {
      if (t.T > start + 12h && t.T < start + 15h && t.Label.empty()) ++ones;
    }
    EXPECT_EQ(ones, 1);  // the repeated 01:00, once
  }
}

// --- monthly-window view ---

TEST(MonthlyWindowTicksTest, DaysOverMonthBoundary) {
  const base::TimeZone* madrid = zone("Europe/Madrid");
  const base::Time start = utc(2024, 3, 15, 9);  // 10:00 CET
  const base::Time end = start + 720h;           // 14 April, 11:00 CEST
  const std::vector<Tick> ts = Ticks(mes(), madrid, start, end);
  ASSERT_EQ(ts.size(), 31u);  // 15 March to 14 April
  EXPECT_LT(ts.front().T, start);
  expectStrictlyAscending(ts);

  // Local midnights, across the clock change.
  EXPECT_EQ(ts[0].T, utc(2024, 3, 14, 23));
  EXPECT_EQ(ts[16].T, utc(2024, 3, 30, 23));  // 31 March 00:00 CET
  EXPECT_EQ(ts[17].T, utc(2024, 3, 31, 22));  // 1 April 00:00 CEST

  EXPECT_EQ(ts[0].Label, "15 mar");
  EXPECT_EQ(ts[1].Label, "");
  EXPECT_EQ(ts[16].Label, "31 mar");
  EXPECT_EQ(ts[17].Label, "01 abr");
  EXPECT_EQ(ts[19].Label, "03 abr");
  EXPECT_TRUE(ts[17].Major);  // the 1st (also a Monday)
  // 18 March: an even Monday, major without a label; 25 March odd Monday.
  EXPECT_EQ(ts[3].Label, "");
  EXPECT_TRUE(ts[3].Major);
  EXPECT_EQ(ts[10].Label, "25 mar");
  EXPECT_TRUE(ts[10].Major);
  // 8 April, even Monday.
  EXPECT_EQ(ts[24].Label, "");
  EXPECT_TRUE(ts[24].Major);
  int majors = 0;
  for (const Tick& t : ts) majors += t.Major ? 1 : 0;
  EXPECT_EQ(majors, 4);  // Mondays 18 and 25 March, 1 (also the 1st) and 8 April
  EXPECT_EQ(ts.back().Label, "");
  EXPECT_EQ(ts.back().T, utc(2024, 4, 13, 22));
}

TEST(MonthlyWindowTicksTest, ThirtyFirstThenFirst) {
  const base::Time start = utc(2025, 1, 10, 6);
  const std::vector<Tick> ts = Ticks(mes(), zone("UTC"), start, start + 720h);
  ASSERT_EQ(ts.size(), 31u);  // 10 January to 9 February
  EXPECT_EQ(ts[0].Label, "");
  EXPECT_EQ(ts[1].Label, "11 ene");
  EXPECT_EQ(ts[21].Label, "31 ene");
  EXPECT_FALSE(ts[21].Major);  // a Friday
  EXPECT_EQ(ts[22].Label, "01 feb");
  EXPECT_TRUE(ts[22].Major);
  EXPECT_EQ(ts[30].Label, "09 feb");
}

// Santiago de Chile moves its clocks at midnight: on 8 September 2024 local
// midnight does not exist, and the day's line falls at the change (01:00).
TEST(MonthlyWindowTicksTest, MidnightSkippedByClockChange) {
  const base::TimeZone* santiago = zone("America/Santiago");
  const base::Time start = utc(2024, 8, 20, 12);
  const std::vector<Tick> ts = Ticks(mes(), santiago, start, start + 720h);
  ASSERT_EQ(ts.size(), 31u);
  expectStrictlyAscending(ts);
  EXPECT_EQ(ts[18].T, utc(2024, 9, 7, 4));  // 7 September 00:00 -04
  EXPECT_EQ(ts[19].T, utc(2024, 9, 8, 4));  // the change: 01:00 -03
  EXPECT_EQ(ts[20].T, utc(2024, 9, 9, 3));  // 9 September 00:00 -03, a Monday
  EXPECT_EQ(ts[20].Label, "09 sep");
  EXPECT_TRUE(ts[20].Major);

  // In the daily view the skipped midnight gives one line, not two.
  const base::Time dayStart = utc(2024, 9, 7, 16);
  const std::vector<Tick> hours = Ticks(dia(), santiago, dayStart, dayStart + 24h);
  expectStrictlyAscending(hours);
  ASSERT_EQ(hours.size(), 25u);
  for (size_t i = 0; i < hours.size(); ++i) EXPECT_EQ(hours[i].T, dayStart + std::chrono::hours(i));
}

// Samoa skipped 30 December 2011 altogether: one line per day that exists.
TEST(MonthlyWindowTicksTest, SkippedDayGivesOneLine) {
  const base::Time start = utc(2011, 12, 15, 12);
  const std::vector<Tick> ts = Ticks(mes(), zone("Pacific/Apia"), start, start + 720h);
  expectStrictlyAscending(ts);
  std::vector<std::string> around;
  for (const Tick& t : ts) {
    if (t.T >= utc(2011, 12, 28) && t.T < utc(2012, 1, 2)) around.push_back(t.Label);
  }
  // 28, 29, 31 December, 1 and 2 January: the 31st once, no 30th.
  EXPECT_EQ(around, (std::vector<std::string>{"", "29 dic", "31 dic", "01 ene", ""}));
}

// --- yearly view ---

TEST(YearlyTicksTest, FromFifteenthOfMarch2024) {
  const base::Time start = utc(2024, 3, 15);
  const base::Time end = start + 8760h;
  const std::vector<Tick> ts = Ticks(anual(), zone("UTC"), start, end);
  const std::vector<std::string> want = {"mar 2024", "abr 2024", "may", "jun", "jul",
                                         "ago",      "sep",      "oct", "nov", "dic",
                                         "ene 2025", "feb",      "mar"};
  EXPECT_EQ(labels(ts), want);
  ASSERT_EQ(ts.size(), want.size());
  for (size_t i = 0; i < ts.size(); ++i) {
    const date::year_month ym = date::year(2024) / date::March + date::months(i);
    EXPECT_EQ(ts[i].T, base::Time(date::sys_days(ym / 1))) << i;
    EXPECT_EQ(ts[i].Major, i == 10) << i;
  }
  // The first candidate lies before the window; the first visible month has
  // its year.
  EXPECT_LT(ts[0].T, start);
  EXPECT_EQ(inside(ts, start, end).front().Label, "abr 2024");
}

TEST(YearlyTicksTest, LocalMidnightOfTheFirst) {
  const base::Time start = utc(2024, 3, 15);
  const std::vector<Tick> ts = Ticks(anual(), zone("Europe/Madrid"), start, start + 8760h);
  ASSERT_GE(ts.size(), 11u);
  EXPECT_EQ(ts[0].T, utc(2024, 2, 29, 23));    // 1 March, CET
  EXPECT_EQ(ts[1].T, utc(2024, 3, 31, 22));    // 1 April, CEST
  EXPECT_EQ(ts[10].T, utc(2024, 12, 31, 23));  // 1 January 2025
  EXPECT_EQ(ts[10].Label, "ene 2025");
}

TEST(YearlyTicksTest, StartInJanuaryYearEveryJanuary) {
  const base::Time start = utc(2025, 1, 20);
  const std::vector<Tick> ts = Ticks(anual(), zone("UTC"), start, start + 8760h);
  const std::vector<std::string> want = {"ene 2025", "feb 2025", "mar",     "abr", "may",
                                         "jun",      "jul",      "ago",     "sep", "oct",
                                         "nov",      "dic",      "ene 2026"};
  EXPECT_EQ(labels(ts), want);
  EXPECT_TRUE(ts.front().Major);
  EXPECT_TRUE(ts.back().Major);
}

// The axis follows the view's tick style, not its name: a new view with a
// name of its own is ticked as its row says.
TEST(YearlyTicksTest, TheTickStyleChoosesTheAxis) {
  const base::Time start = utc(2024, 3, 15);
  View other = anual();
  other.Suffix = "otra";
  EXPECT_EQ(Ticks(other, zone("UTC"), start, start + 8760h),
            Ticks(anual(), zone("UTC"), start, start + 8760h));
  View hourly = anual();
  hourly.Ticks = traffic::TickStyle::Hours;
  EXPECT_EQ(Ticks(hourly, zone("UTC"), start, start + 24h),
            Ticks(dia(), zone("UTC"), start, start + 24h));
  View daily = dia();
  daily.Ticks = traffic::TickStyle::Days;
  EXPECT_EQ(Ticks(daily, zone("UTC"), start, start + 720h),
            Ticks(mes(), zone("UTC"), start, start + 720h));
}

// --- FormatLocal ---

TEST(FormatLocalTest, ZonesAndOffsets) {
  struct Case {
    const char* Zone;
    base::Time T;
    const char* Want;
  };
  const Case cases[] = {
      {"Europe/Madrid", utc(2025, 3, 4, 14, 4, 5), "2025-03-04 15:04:05 CET (UTC+01:00)"},
      {"Europe/Madrid", utc(2025, 7, 4, 13, 4, 5), "2025-07-04 15:04:05 CEST (UTC+02:00)"},
      {"UTC", utc(2025, 3, 4, 14, 4, 5), "2025-03-04 14:04:05 UTC (UTC+00:00)"},
      {"America/St_Johns", utc(2024, 1, 15, 12), "2024-01-15 08:30:00 NST (UTC-03:30)"},
      {"America/St_Johns", utc(2024, 7, 15, 12), "2024-07-15 09:30:00 NDT (UTC-02:30)"},
      {"America/New_York", utc(2024, 1, 1, 3), "2023-12-31 22:00:00 EST (UTC-05:00)"},
      {"Asia/Kolkata", utc(2024, 1, 1), "2024-01-01 05:30:00 IST (UTC+05:30)"},
      {"Asia/Kathmandu", utc(2024, 1, 1), "2024-01-01 05:45:00 +0545 (UTC+05:45)"},
      {"America/Sao_Paulo", utc(2024, 1, 1), "2023-12-31 21:00:00 -03 (UTC-03:00)"},
      {"Pacific/Marquesas", utc(2024, 1, 1), "2023-12-31 14:30:00 -0930 (UTC-09:30)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLocal(c.T, zone(c.Zone)), c.Want) << c.Zone;
  }
}

TEST(FormatLocalTest, FractionOfSecondIsDropped) {
  EXPECT_EQ(FormatLocal(utc(2025, 3, 4, 14, 4, 5) + 999ms, zone("UTC")),
            "2025-03-04 14:04:05 UTC (UTC+00:00)");
}

TEST(FormatLocalTest, NullZoneIsUtc) {
  EXPECT_EQ(FormatLocal(utc(2025, 3, 4, 14, 4, 5), nullptr), "2025-03-04 14:04:05 UTC (UTC+00:00)");
  EXPECT_EQ(Ticks(dia(), nullptr, utc(2025, 3, 4, 12), utc(2025, 3, 5, 12)),
            Ticks(dia(), zone("UTC"), utc(2025, 3, 4, 12), utc(2025, 3, 5, 12)));
}

TEST(LocalZoneTest, AlwaysAZone) { EXPECT_NE(LocalZone(), nullptr); }

// --- HumanAge ---

TEST(HumanAgeTest, Boundaries) {
  struct Case {
    base::Duration D;
    const char* Want;
  };
  const Case cases[] = {
      {0s, "0 s"},
      {1s, "1 s"},
      {59900ms, "59 s"},
      {60s, "1 min"},
      {119s, "1 min"},
      {10min, "10 min"},
      {59min + 59s, "59 min"},
      {3600s, "1 h 0 min"},
      {90min, "1 h 30 min"},
      {47h + 59min, "47 h 59 min"},
      {47h + 59min + 59s, "47 h 59 min"},
      {48h, "2 días"},
      {71h, "2 días"},
      {72h, "3 días"},
      {8760h, "365 días"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HumanAge(c.D), c.Want) << c.D.count();
  }
}

}  // namespace
}  // namespace velandra::graph

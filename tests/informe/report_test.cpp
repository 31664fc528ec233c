// Totals against the stored rows, on small histories of known traffic.
#include <gtest/gtest.h>

#include "base/zone.h"
#include "history.h"

namespace velandra::informe {
namespace {

// Every row of every list equals the stored rows of its level, share by share.
void expectAllStored(History& h, const Report& r) {
  for (const auto& i : r.Ifaces) {
    for (const auto* list :
         {&i.Hours, &i.Days, &i.Weeks, &i.Months, &i.Billing, &i.Years, &i.TopDays}) {
      for (const Row& row : *list) h.ExpectStored(i.Name, row);
    }
    for (const Row* row : {&i.Sum.Today, &i.Sum.Yesterday, &i.Sum.ThisMonth, &i.Sum.LastMonth,
                           &i.Sum.ThisYear, &i.Sum.ThisBilling}) {
      h.ExpectStored(i.Name, *row);
    }
  }
}

struct DaylightCase {
  const char* Name;
  // The local midnight that begins the day whose clock changes, and the day's length.
  int64_t Midnight;
  int64_t Seconds;
  // How long after the day the report is made: within 32 days the day comes
  // from the 30 min level, whose buckets fit Madrid's hours; later from the
  // 6 h level, cut by the local midnights.
  int64_t After;
  int64_t Level;
  bool Approximate;
};

class DaylightDay : public testing::TestWithParam<DaylightCase> {};

TEST_P(DaylightDay, HoldsTheTrafficOfItsOwnHours) {
  const auto& c = GetParam();
  History h;
  int64_t midnight = c.Midnight;
  h.Steady("eth0", midnight - 86400, midnight + 2 * 86400, 1000, 100);
  Request req = Ask(kDays | kHours);
  Report r = h.Build("Europe/Madrid", midnight + c.After, req);
  ASSERT_EQ(r.Ifaces.size(), 1u);
  const Row* day = StartingAt(r.Ifaces[0].Days, midnight);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->P.Length(), std::chrono::seconds(c.Seconds));
  EXPECT_EQ(day->Level, c.Level);
  // The traffic is even, so even a proportional share is the truth.
  EXPECT_EQ(day->RX, 1000u * static_cast<uint64_t>(c.Seconds));
  EXPECT_EQ(day->TX, 100u * static_cast<uint64_t>(c.Seconds));
  EXPECT_DOUBLE_EQ(day->Coverage(), 1);
  EXPECT_EQ(day->Approximate, c.Approximate);
  EXPECT_DOUBLE_EQ(day->RXRate(), 8000);
  expectAllStored(h, r);
}

INSTANTIATE_TEST_SUITE_P(
    Madrid, DaylightDay,
    testing::Values(
        DaylightCase{"spring", Utc(2025, 3, 29, 23), 23 * 3600, 3 * 86400, 1800, false},
        DaylightCase{"autumn", Utc(2025, 10, 25, 22), 25 * 3600, 3 * 86400, 1800, false},
        DaylightCase{"spring_late", Utc(2025, 3, 29, 23), 23 * 3600, 40 * 86400, 21600, true},
        DaylightCase{"autumn_late", Utc(2025, 10, 25, 22), 25 * 3600, 40 * 86400, 21600, true}));

TEST(ReportTest, TheRepeatedHourIsTwoHoursWithTheirOwnOffsets) {
  History h;
  int64_t from = Utc(2025, 10, 25, 22);
  h.Steady("eth0", from, from + 5 * 3600, 10, 1, 60);
  Report r = h.Build("Europe/Madrid", from + 5 * 3600, Ask(kHours));
  ASSERT_EQ(r.Ifaces.size(), 1u);
  Calendar cal(base::LocateZone("Europe/Madrid"));
  std::vector<std::string> labels;
  const auto& hours = r.Ifaces[0].Hours;
  for (const Row& row : hours) {
    labels.push_back(cal.Label(row.P));
    // The current hour has only just begun.
    EXPECT_EQ(row.RX, &row == &hours.back() ? 0u : 36000u);
    EXPECT_FALSE(row.Approximate);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"2025-10-26 00:00 CEST", "2025-10-26 01:00 CEST",
                                              "2025-10-26 02:00 CEST", "2025-10-26 02:00 CET",
                                              "2025-10-26 03:00 CET", "2025-10-26 04:00 CET"}));
  expectAllStored(h, r);
}

// Traffic that grows unevenly, so that a share taken in proportion to time
// differs from what happened and must be marked.
TEST(ReportTest, QuarterPastZoneCutsHalfHourBucketsAndSaysSo) {
  History h;
  int64_t from = Utc(2025, 6, 10, 12);
  std::vector<sampler::Interval> spans;
  for (int64_t k = 0; k < 192; ++k) {
    spans.push_back(Span("eth0", from + k * 900, from + (k + 1) * 900,
                         1000 * static_cast<uint64_t>((k + 1) * (k + 1)), 7));
  }
  h.Commit(spans);
  int64_t now = from + 192 * 900;
  Report r = h.Build("Asia/Kathmandu", now, Ask(kDays | kHours));
  ASSERT_EQ(r.Ifaces.size(), 1u);
  const auto& i = r.Ifaces[0];
  // Kathmandu's midnight is 18:15 UTC, the start of span 25: the day from the
  // 60 s level is exact, the same day from the 30 min level is not.
  int64_t midnight = Utc(2025, 6, 10, 18, 15);
  const Row* day = StartingAt(i.Days, midnight);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->P.Length(), std::chrono::hours(24));
  EXPECT_EQ(day->Level, 60);
  EXPECT_FALSE(day->Approximate);
  uint64_t whole = 0;
  for (uint64_t k = 25; k < 25 + 96; ++k) whole += 1000 * (k + 1) * (k + 1);
  EXPECT_EQ(day->RX, whole);
  ASSERT_FALSE(i.Hours.empty());
  for (const Row& hour : i.Hours) {
    EXPECT_EQ((hour.P.Start - At(midnight)) % std::chrono::hours(1), base::Duration::zero());
    EXPECT_FALSE(hour.Approximate);
  }

  Report late = h.Build("Asia/Kathmandu", now + 3 * 86400, Ask(kDays));
  const Row* cut = StartingAt(late.Ifaces[0].Days, midnight);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->Level, 1800);
  EXPECT_TRUE(cut->Approximate);
  // Half of 18:00-18:30 (spans 24 and 25) counts in place of span 25, and
  // half of the next day's (spans 120 and 121) in place of span 120.
  EXPECT_EQ(cut->RX, whole - 676000 + (625000 + 676000) / 2 - 14641000 + (14641000 + 14884000) / 2);
  expectAllStored(h, r);
  expectAllStored(h, late);
}

TEST(ReportTest, BillingDayThirtyOneInFebruaryStartsOnItsLastDay) {
  History h;
  h.Steady("eth0", Utc(2025, 1, 25), Utc(2025, 3, 5), 10, 1, 21600);
  Calendar cal(base::LocateZone("UTC"));
  Request req = Ask(kSummary | kBilling, 31);
  Report feb = h.Build("UTC", Utc(2025, 2, 20, 12), req);
  ASSERT_EQ(feb.Ifaces.size(), 1u);
  const Row& bill = feb.Ifaces[0].Sum.ThisBilling;
  EXPECT_EQ(bill.P.Start, At(Utc(2025, 1, 31)));
  EXPECT_EQ(bill.P.End, At(Utc(2025, 2, 28)));
  EXPECT_EQ(cal.Label(bill.P), "2025-01-31 a 2025-02-27");
  EXPECT_EQ(bill.RX, 10u * 28 * 86400);
  EXPECT_DOUBLE_EQ(bill.Coverage(), 1);

  Report mar = h.Build("UTC", Utc(2025, 3, 3), req);
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const Row& row : mar.Ifaces[0].Billing) {
    spans.emplace_back(base::UnixSeconds(row.P.Start), base::UnixSeconds(row.P.End));
  }
  EXPECT_EQ(spans,
            (std::vector<std::pair<int64_t, int64_t>>{{Utc(2024, 12, 31), Utc(2025, 1, 31)},
                                                      {Utc(2025, 1, 31), Utc(2025, 2, 28)},
                                                      {Utc(2025, 2, 28), Utc(2025, 3, 31)}}));
  expectAllStored(h, feb);
  expectAllStored(h, mar);
}

TEST(ReportTest, AGapLowersCoverageAndNotTheRate) {
  History h;
  int64_t day = Utc(2025, 5, 6);
  h.Steady("eth0", day, day + 9 * 3600, 1000, 1000);
  h.Steady("eth0", day + 15 * 3600, day + 24 * 3600, 1000, 1000);
  Report r = h.Build("UTC", day + 86400 + 60, Ask(kDays));
  const Row* row = StartingAt(r.Ifaces[0].Days, day);
  ASSERT_NE(row, nullptr);
  EXPECT_DOUBLE_EQ(row->Coverage(), 0.75);
  EXPECT_EQ(row->RX, 1000u * 18 * 3600);
  EXPECT_DOUBLE_EQ(row->RXRate(), 8000);
  expectAllStored(h, r);
}

TEST(ReportTest, TodaysCoverageCountsOnlyTheTimeGoneByAndItsForecastTheTimeAhead) {
  History h;
  int64_t day = Utc(2025, 5, 6);
  h.Steady("eth0", day, day + 6 * 3600, 1000, 10);
  Report r = h.Build("UTC", day + 6 * 3600);
  const auto& s = r.Ifaces[0].Sum;
  EXPECT_DOUBLE_EQ(s.Today.Coverage(), 1);
  EXPECT_EQ(s.Today.RX, 1000u * 6 * 3600);
  EXPECT_EQ(s.TodayForecast.RX, 1000u * 86400);
  EXPECT_EQ(s.TodayForecast.TX, 10u * 86400);
  // May has 31 days; 5 days and 6 hours of it have passed without observation but these 6 h.
  EXPECT_EQ(s.MonthForecast.RX, 1000u * 6 * 3600 + 1000u * (31 * 86400 - (5 * 86400 + 6 * 3600)));
}

TEST(ReportTest, ARenamedInterfaceShowsUnderEachName) {
  History h;
  int64_t day = Utc(2025, 5, 6);
  h.Steady("eth0", day, day + 3600, 100, 10, 600, 7);
  h.Steady("lan0", day + 3600, day + 7200, 300, 30, 600, 7);
  Report both = h.Build("UTC", day + 7200);
  ASSERT_EQ(both.Ifaces.size(), 2u);
  EXPECT_EQ(both.Ifaces[0].Name, "eth0");
  EXPECT_EQ(both.Ifaces[0].Sum.Today.RX, 100u * 3600);
  EXPECT_EQ(both.Ifaces[1].Name, "lan0");
  EXPECT_EQ(both.Ifaces[1].Sum.Today.RX, 300u * 3600);

  Report one = h.Build("UTC", day + 7200, Named({"lan0"}));
  ASSERT_EQ(one.Ifaces.size(), 1u);
  EXPECT_EQ(one.Ifaces[0].Name, "lan0");
}

TEST(ReportTest, AnUnknownNameIsAnError) {
  History h;
  h.Steady("eth0", Utc(2025, 5, 6), Utc(2025, 5, 6, 1), 1, 1);
  auto reader = storage::Reader::Open(h.Path());
  ASSERT_TRUE(reader);
  Calendar cal(base::LocateZone("UTC"));
  auto r = Build(**reader, Named({"eth9"}), At(Utc(2025, 5, 6, 2)), cal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no hay historial de la interfaz \"eth9\"");
}

TEST(ReportTest, AnEmptyStoreHasNoInterfacesAndAnIdleOneNoRows) {
  History h;
  EXPECT_TRUE(h.Build("UTC", Utc(2025, 5, 6), Ask(kAll)).Ifaces.empty());

  ASSERT_TRUE(h.Store().Commit(base::Context::Background(), At(Utc(2025, 5, 6)), {"eth0"}, {}));
  Report r = h.Build("UTC", Utc(2025, 5, 6, 12), Ask(kAll));
  ASSERT_EQ(r.Ifaces.size(), 1u);
  const auto& i = r.Ifaces[0];
  EXPECT_TRUE(i.Hours.empty() && i.Days.empty() && i.Months.empty() && i.TopDays.empty());
  EXPECT_EQ(i.Sum.Today.Total(), 0u);
  EXPECT_DOUBLE_EQ(i.Sum.Today.Coverage(), 0);
  EXPECT_EQ(i.Sum.TodayForecast.Total(), 0u);
}

// An interface that left two months ago: its finer levels have aged out.
TEST(ReportTest, HistoryOnlyInTheSixHourLevel) {
  History h;
  ASSERT_TRUE(h.Store().Commit(base::Context::Background(), At(Utc(2025, 3, 1)), {"wwan0"}, {}));
  support::Db raw(h.Path());
  for (int64_t b = Utc(2025, 3, 1); b < Utc(2025, 4, 10); b += 21600) {
    raw.Exec(
        "INSERT INTO aggregates(iface_id,level,bucket,rx_bytes,tx_bytes,rx_secs,tx_secs) "
        "SELECT id,21600," +
        std::to_string(b) +
        ",21600000,2160000,21600,21600 FROM "
        "interfaces WHERE name='wwan0'");
  }
  int64_t now = Utc(2025, 6, 1, 12);
  Report r = h.Build("Europe/Madrid", now, Ask(kAll));
  ASSERT_EQ(r.Ifaces.size(), 1u);
  const auto& i = r.Ifaces[0];
  ASSERT_FALSE(i.Days.empty());
  EXPECT_EQ(i.Days.front().P.Start, At(Utc(2025, 2, 28, 23)));
  const Row* april1 = StartingAt(i.Days, Utc(2025, 3, 31, 22));
  ASSERT_NE(april1, nullptr);
  EXPECT_EQ(april1->Level, 21600);
  EXPECT_EQ(april1->RX, 1000u * 86400);
  const Row* march = StartingAt(i.Months, Utc(2025, 2, 28, 23));
  ASSERT_NE(march, nullptr);
  EXPECT_TRUE(march->Approximate);
  // The recent days are there, with nothing observed: a gap, not zero traffic.
  const Row& today = i.Days.back();
  EXPECT_EQ(today.P.Start, At(Utc(2025, 5, 31, 22)));
  EXPECT_DOUBLE_EQ(today.Coverage(), 0);
  EXPECT_EQ(i.TopDays.size(), 10u);
  expectAllStored(h, r);
}

TEST(ReportTest, TopDaysAreTheBusiestFirst) {
  History h;
  int64_t day = Utc(2025, 5, 1);
  for (int k = 0; k < 5; ++k) {
    uint64_t rate = static_cast<uint64_t>((k * 3) % 5 + 1);  // 1 4 2 5 3
    h.Steady("eth0", day + k * 86400, day + (k + 1) * 86400, rate, 0, 3600);
  }
  Report r = h.Build("UTC", day + 5 * 86400, Ask(kTop, 1, 3));
  std::vector<int64_t> starts;
  for (const Row& row : r.Ifaces[0].TopDays) starts.push_back(base::UnixSeconds(row.P.Start));
  EXPECT_EQ(starts, (std::vector<int64_t>{day + 3 * 86400, day + 86400, day + 4 * 86400}));
  EXPECT_TRUE(r.Ifaces[0].Days.empty());
}

// A range of local days keeps the rows that reach into it, the busiest days
// among them; the last N then cuts every list but the top.
TEST(ReportTest, DaysFromToAndLastNChooseTheRowsOfTheLists) {
  History h;
  int64_t day = Utc(2025, 5, 1, 22);  // local midnight in Madrid
  for (int k = 0; k < 10; ++k) {
    uint64_t rate = static_cast<uint64_t>(k % 4 + 1);  // 1 2 3 4 1 2 3 4 1 2
    h.Steady("eth0", day + k * 86400, day + (k + 1) * 86400, rate, 0, 3600);
  }
  auto starts = [](const std::vector<Row>& rows) {
    std::vector<int64_t> out;
    for (const Row& r : rows) out.push_back(base::UnixSeconds(r.P.Start));
    return out;
  };
  struct Case {
    std::optional<LocalDate> From, To;
    int Last;
    std::vector<int64_t> Days, Top, Months;
  };
  const int64_t d = 86400;
  const Case cases[] = {
      {LocalDate{2025, 5, 4},
       LocalDate{2025, 5, 7},
       0,
       {day + 2 * d, day + 3 * d, day + 4 * d, day + 5 * d},
       {day + 3 * d, day + 2 * d},
       {Utc(2025, 4, 30, 22)}},
      {std::nullopt,
       std::nullopt,
       3,
       {day + 8 * d, day + 9 * d, day + 10 * d},
       {day + 3 * d, day + 7 * d},
       {Utc(2025, 4, 30, 22)}},
      {LocalDate{2025, 5, 4},
       LocalDate{2025, 5, 7},
       1,
       {day + 5 * d},
       {day + 3 * d, day + 2 * d},
       {Utc(2025, 4, 30, 22)}},
      {LocalDate{2025, 6, 1}, std::nullopt, 0, {}, {}, {}},
  };
  for (const Case& c : cases) {
    Request req = Ask(kSummary | kDays | kTop | kMonths, 1, 2);
    req.From = c.From;
    req.To = c.To;
    req.Last = c.Last;
    Report r = h.Build("Europe/Madrid", day + 10 * d + 3600, req);
    ASSERT_EQ(r.Ifaces.size(), 1u);
    const auto& i = r.Ifaces[0];
    EXPECT_EQ(starts(i.Days), c.Days) << c.Last;
    EXPECT_EQ(starts(i.TopDays), c.Top) << c.Last;
    EXPECT_EQ(starts(i.Months), c.Months) << c.Last;
    // The summary is not a list: it stays whole.
    EXPECT_EQ(i.Sum.ThisMonth.RX,
              h.Build("Europe/Madrid", day + 10 * d + 3600).Ifaces[0].Sum.ThisMonth.RX);
  }
}

struct WeekCase {
  int64_t At;  // UTC
  const char* Label;
  int64_t Monday;  // UTC midnight that begins the week
};

class ISOWeek : public testing::TestWithParam<WeekCase> {};

// The week's Thursday decides its year: around New Year a week may belong
// to the year before or after its Monday's.
TEST_P(ISOWeek, IsLabelledByTheYearOfItsThursday) {
  Calendar cal(base::LocateZone("UTC"));
  Period w = cal.WeekAt(At(GetParam().At));
  EXPECT_EQ(cal.Label(w), GetParam().Label);
  EXPECT_EQ(w.Start, At(GetParam().Monday));
  EXPECT_EQ(w.End, At(GetParam().Monday + 7 * 86400));
  EXPECT_EQ(cal.Before(w, 1).End, w.Start);
}

INSTANTIATE_TEST_SUITE_P(
    NewYears, ISOWeek,
    testing::Values(WeekCase{Utc(2026, 12, 31, 23, 59), "2026-W53", Utc(2026, 12, 28)},
                    WeekCase{Utc(2027, 1, 3, 12), "2026-W53", Utc(2026, 12, 28)},
                    WeekCase{Utc(2027, 1, 4), "2027-W01", Utc(2027, 1, 4)},
                    WeekCase{Utc(2024, 12, 30), "2025-W01", Utc(2024, 12, 30)},
                    WeekCase{Utc(2025, 1, 1), "2025-W01", Utc(2024, 12, 30)},
                    WeekCase{Utc(2021, 1, 3), "2020-W53", Utc(2020, 12, 28)},
                    WeekCase{Utc(2025, 3, 30, 5), "2025-W13", Utc(2025, 3, 24)}));

// Weeks from local Monday midnight, with the lists' rules: no rows before the
// history, -n, -desde/-hasta, coverage; the week of a clock change is an hour short.
TEST(ReportTest, WeeksFollowTheLocalCalendarAndTheListsRules) {
  History h;
  // From Thursday 2025-03-20 00:00 in Madrid, 1000 B/s received.
  h.Steady("eth0", Utc(2025, 3, 19, 23), Utc(2025, 4, 10, 10), 1000, 0, 3600);
  int64_t now = Utc(2025, 4, 10, 10);
  auto weeks = [&](Request req) {
    req.Sections = kWeeks;
    Report r = h.Build("Europe/Madrid", now, req);
    EXPECT_EQ(r.Ifaces.size(), 1u);
    return r.Ifaces.empty() ? std::vector<Row>{} : r.Ifaces[0].Weeks;
  };
  Calendar cal(base::LocateZone("Europe/Madrid"));
  std::vector<Row> all = weeks({});
  std::vector<std::string> labels;
  for (const Row& r : all) labels.push_back(cal.Label(r.P));
  EXPECT_EQ(labels, (std::vector<std::string>{"2025-W12", "2025-W13", "2025-W14", "2025-W15"}));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].P.Start, At(Utc(2025, 3, 16, 23)));
  EXPECT_NEAR(all[0].Coverage(), 4.0 / 7, 1e-9);
  EXPECT_EQ(all[1].P.Length(), std::chrono::hours(167));
  EXPECT_EQ(all[1].RX, 1000u * 167 * 3600);
  EXPECT_EQ(all[1].Coverage(), 1);
  EXPECT_EQ(all[2].P.Start, At(Utc(2025, 3, 30, 22)));
  for (const Row& r : all) h.ExpectStored("eth0", r);

  Request last;
  last.Last = 2;
  EXPECT_EQ(weeks(last).front().P, all[2].P);
  Request from;
  from.From = LocalDate{2025, 4, 1};
  EXPECT_EQ(weeks(from).size(), 2u);
  Request to;
  to.To = LocalDate{2025, 3, 23};
  ASSERT_EQ(weeks(to).size(), 1u);
  EXPECT_EQ(weeks(to).front().P, all[0].P);
}

// Patterns pick interfaces item after item, each once; -x leaves out what it
// matches; an item that matches nothing is an error that names it.
TEST(ReportTest, InterfacesChosenByPatternsAndLeftOutByOthers) {
  History h;
  int64_t day = Utc(2025, 5, 6);
  for (const char* name : {"eth0", "eth1", "veth3f2a", "wlan0", "br-1a2b"}) {
    h.Steady(name, day, day + 3600, 10, 1);
  }
  auto names = [&](const Request& req) {
    std::vector<std::string> out;
    for (const auto& i : h.Build("UTC", day + 7200, req).Ifaces) out.push_back(i.Name);
    return out;
  };
  auto with = [](std::vector<std::string> only, const char* skip) {
    Request req = Named(std::move(only));
    if (skip) req.Skip = *config::NamePatterns::Parse("-x", skip);
    return req;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(with({"wlan0", "eth*"}, nullptr)), (V{"wlan0", "eth0", "eth1"}));
  EXPECT_EQ(names(with({"eth1", "*eth*"}, nullptr)), (V{"eth1", "eth0", "veth3f2a"}));
  EXPECT_EQ(names(with({}, "veth*,br-*")), (V{"eth0", "eth1", "wlan0"}));
  EXPECT_EQ(names(with({"*"}, "eth?")), (V{"br-1a2b", "veth3f2a", "wlan0"}));

  auto reader = storage::Reader::Open(h.Path());
  ASSERT_TRUE(reader);
  Calendar cal(base::LocateZone("UTC"));
  auto none = Build(**reader, Named({"tap*"}), At(day + 7200), cal);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "ninguna interfaz del historial responde a \"tap*\"");
}

}  // namespace
}  // namespace velandra::informe

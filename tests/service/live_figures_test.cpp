// The running figures against the history they stand for: seeded from a real
// store, advanced by the intervals committed to it, they must give the totals
// the buckets give, across a local midnight; and the rate, the hour and the
// staleness of each interface as a page reads them.
#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/zone.h"
#include "sampler/interval.h"
#include "service/live_figures.h"
#include "storage/reader.h"
#include "storage/store.h"
#include "support/temp_dir.h"
#include "traffic/period_total.h"

namespace velandra::service {
namespace {

using std::chrono::seconds;

base::Time at(int64_t unixSeconds) { return base::FromUnixSeconds(unixSeconds); }

// Unix seconds of a UTC civil time.
int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
  auto day = date::sys_days(date::year(y) / date::month(m) / date::day(d));
  return day.time_since_epoch().count() * 86400 + hh * 3600 + mm * 60;
}

sampler::Interval span(const std::string& name, base::Time start, base::Time end, uint64_t rx,
                       uint64_t tx, bool rxValid = true, bool txValid = true) {
  sampler::Interval iv;
  iv.Name = name;
  iv.Index = 2;
  iv.BootID = "figures-test";
  iv.Start = start;
  iv.End = end;
  iv.Elapsed = end - start;
  iv.RXBytes = rx;
  iv.TXBytes = tx;
  iv.RXValid = rxValid;
  iv.TXValid = txValid;
  return iv;
}

const web::IfaceFigures* find(const web::Figures& f, const std::string& name) {
  for (const web::IfaceFigures& i : f.Ifaces) {
    if (i.Name == name) return &i;
  }
  return nullptr;
}

class LiveFiguresTest : public testing::Test {
 protected:
  LiveFiguresTest() : path_(dir_.File("history.sqlite3")) {
    auto opened = storage::Store::Open(base::Context::Background(), path_);
    EXPECT_TRUE(opened) << opened.error().Message();
    if (opened) store_ = std::move(*opened);
  }

  // Commits one step to the store and, when given, to the figures too.
  void Step(const std::vector<sampler::Interval>& ivs, base::Time wall, LiveFigures* live = nullptr,
            std::vector<std::string> present = {"eth0"}) {
    auto c = store_->Commit(base::Context::Background(), wall, present, ivs);
    ASSERT_TRUE(c) << c.error().Message();
    if (live) live->Committed(wall, present, ivs);
  }

  // What the buckets say of `p` as of `now`.
  traffic::PeriodTotal Stored(const std::string& name, const traffic::Period& p, base::Time now) {
    auto reader = storage::Reader::Open(path_);
    EXPECT_TRUE(reader) << reader.error().Message();
    auto ifaces = (*reader)->Interfaces();
    EXPECT_TRUE(ifaces);
    int64_t level = traffic::LevelFor(p, now);
    for (const storage::Iface& i : *ifaces) {
      if (i.Name != name) continue;
      auto b = (*reader)->Buckets(i.ID, level, base::UnixSeconds(p.Start) - level + 1,
                                  base::UnixSeconds(p.End));
      EXPECT_TRUE(b);
      return traffic::SumBuckets(p, level, *b, now);
    }
    ADD_FAILURE() << name << " not registered";
    return {};
  }

  support::TempDir dir_;
  std::string path_;
  std::unique_ptr<storage::Store> store_;
};

void expectSame(const traffic::PeriodTotal& got, const traffic::PeriodTotal& want,
                const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.P, want.P);
  EXPECT_NEAR(static_cast<double>(got.RX), static_cast<double>(want.RX), 1);
  EXPECT_NEAR(static_cast<double>(got.TX), static_cast<double>(want.TX), 1);
  EXPECT_NEAR(got.RXSecs, want.RXSecs, 1e-3);
  EXPECT_NEAR(got.TXSecs, want.TXSecs, 1e-3);
  EXPECT_EQ(got.Approximate, want.Approximate);
  EXPECT_NEAR(got.Coverage(), want.Coverage(), 1e-9);
}

TEST_F(LiveFiguresTest, SeededAndAdvancedTotalsAreThoseOfTheBuckets) {
  const base::TimeZone* madrid = base::LocateZone("Europe/Madrid");
  traffic::Calendar cal(madrid);
  // 2025-03-04 23:00 CET is 22:00 UTC: an hour before a local midnight.
  const int64_t start = utc(2025, 3, 4, 22);
  // History from the 1st of the month up to the start, with a gap on the 2nd.
  for (int64_t t = utc(2025, 2, 28, 23); t < start; t += 3600) {
    if (t >= utc(2025, 3, 2, 6) && t < utc(2025, 3, 2, 9)) continue;
    Step({span("eth0", at(t), at(t + 3600), 3'600'000 + static_cast<uint64_t>(t % 977), 360'000)},
         at(t + 3600));
  }
  LiveFigures live(madrid, seconds(10), at(start));
  ASSERT_TRUE(live.Seed(path_, at(start)));
  {
    auto f = live.Board().Get();
    ASSERT_TRUE(f);
    const web::IfaceFigures* eth0 = find(*f, "eth0");
    ASSERT_TRUE(eth0);
    EXPECT_EQ(eth0->FileBase, "eth0");
    expectSame(eth0->Today, Stored("eth0", cal.DayAt(at(start)), at(start)), "seeded day");
    expectSame(eth0->Month, Stored("eth0", cal.MonthAt(at(start)), at(start)), "seeded month");
  }

  // Two hours of 7.3 s steps, across the midnight; TX distrusted now and then.
  base::Time t = at(start);
  const base::Time end = at(start + 7200);
  for (int k = 0; t < end; ++k) {
    const base::Time next = t + std::chrono::milliseconds(7300);
    Step({span("eth0", t, next, 9'000'000 + static_cast<uint64_t>(k), 12'345, true, k % 9 != 4)},
         next, &live);
    t = next;
  }
  auto f = live.Board().Get();
  const web::IfaceFigures* eth0 = find(*f, "eth0");
  ASSERT_TRUE(eth0);
  EXPECT_EQ(f->AsOf, t);
  const traffic::Period today = cal.DayAt(t);
  EXPECT_EQ(today.Start, at(utc(2025, 3, 4, 23)));
  expectSame(eth0->Today, Stored("eth0", today, t), "day after midnight");
  expectSame(eth0->Month, Stored("eth0", cal.MonthAt(t), t), "month");
  EXPECT_LT(eth0->Month.Coverage(), 1.0);  // the gap on the 2nd
  EXPECT_LT(eth0->Today.TXCoverage(), 1.0);
}

class SeedZoneTest : public LiveFiguresTest, public testing::WithParamInterface<const char*> {};

// Whether the day's and the month's totals come from one level or two (a zone
// whose midnight cuts the coarser buckets), the seeded ones are those of the buckets.
TEST_P(SeedZoneTest, SeededTotalsAreThoseOfTheBuckets) {
  const base::TimeZone* zone = base::LocateZone(GetParam());
  ASSERT_TRUE(zone);
  const traffic::Calendar cal(zone);
  const int64_t start = utc(2025, 3, 3, 17, 20);
  // Two interfaces, a quarter-hour apart, from before the month to the start.
  for (int64_t t = utc(2025, 2, 27, 1); t < start; t += 900) {
    Step({span("eth0", at(t), at(t + 900), 900'000 + static_cast<uint64_t>(t % 613), 9'000),
          span("eth1", at(t), at(t + 900), 50'000, 700 + static_cast<uint64_t>(t % 89))},
         at(t + 900), nullptr, {"eth0", "eth1"});
  }
  LiveFigures live(zone, seconds(10), at(start));
  ASSERT_TRUE(live.Seed(path_, at(start)));
  auto f = live.Board().Get();
  ASSERT_TRUE(f);
  for (const char* name : {"eth0", "eth1"}) {
    SCOPED_TRACE(name);
    const web::IfaceFigures* got = find(*f, name);
    ASSERT_TRUE(got);
    expectSame(got->Today, Stored(name, cal.DayAt(at(start)), at(start)), "day");
    expectSame(got->Month, Stored(name, cal.MonthAt(at(start)), at(start)), "month");
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, SeedZoneTest,
                         testing::Values("UTC", "Europe/Madrid", "Asia/Kathmandu",
                                         "America/St_Johns", "Pacific/Chatham"));

TEST_F(LiveFiguresTest, RatesHourAndStalenessAsThePageReadsThem) {
  LiveFigures live(base::LocateZone("UTC"), seconds(10), at(utc(2025, 5, 1)));
  ASSERT_TRUE(live.Seed(path_, at(utc(2025, 5, 1))));
  base::Time t = at(utc(2025, 5, 1, 10));
  // Ninety minutes of 10 s steps at 8 kbit/s in, the last one's TX distrusted.
  for (int k = 0; k < 540; ++k) {
    const base::Time next = t + seconds(10);
    Step({span("eth0", t, next, 10'000, 500, true, k != 539)}, next, &live);
    t = next;
  }
  auto f = live.Board().Get();
  const web::IfaceFigures* eth0 = find(*f, "eth0");
  ASSERT_TRUE(eth0);
  EXPECT_TRUE(eth0->Present);
  EXPECT_EQ(eth0->LastStep, t);
  ASSERT_TRUE(eth0->RXBPS);
  EXPECT_DOUBLE_EQ(*eth0->RXBPS, 8000);
  EXPECT_FALSE(eth0->TXBPS);
  EXPECT_EQ(web::StateOf(*eth0, eth0->RXBPS, *f, t + seconds(30)), web::RateState::Known);
  EXPECT_EQ(web::StateOf(*eth0, eth0->TXBPS, *f, t), web::RateState::Distrusted);
  EXPECT_EQ(web::StateOf(*eth0, eth0->RXBPS, *f, t + seconds(31)), web::RateState::NoRecentData);

  // A point a minute for the last hour, the minute being gathered not yet among them.
  ASSERT_TRUE(eth0->Hour);
  ASSERT_EQ(eth0->Hour->size(), static_cast<size_t>(kHourPoints) - 1);
  for (size_t i = 1; i < eth0->Hour->size(); ++i) {
    EXPECT_EQ((*eth0->Hour)[i].Minute, (*eth0->Hour)[i - 1].Minute + 1);
  }
  EXPECT_EQ(eth0->Hour->back().Minute, base::UnixSeconds(t) / 60 - 1);
  EXPECT_FLOAT_EQ(eth0->Hour->back().RX, 8000);
  EXPECT_FLOAT_EQ(eth0->Hour->back().TX, 400);

  // Gone from the reading: no recent data, no hour kept, the totals stay.
  Step({}, t + seconds(10), &live, {});
  f = live.Board().Get();
  eth0 = find(*f, "eth0");
  ASSERT_TRUE(eth0);
  EXPECT_FALSE(eth0->Present);
  EXPECT_FALSE(eth0->Hour);
  EXPECT_EQ(web::StateOf(*eth0, eth0->RXBPS, *f, t + seconds(10)), web::RateState::NoRecentData);
  EXPECT_EQ(eth0->Today.RX, 540u * 10'000u);
}

// The names of a step come in any order, some without an interval, some
// intervals of names not read: each interface's figures are still its own.
TEST_F(LiveFiguresTest, EachInterfaceKeepsItsOwnFiguresWhateverTheOrder) {
  struct StepCase {
    std::vector<std::string> Present;
    std::vector<std::string> Intervals;
  };
  const std::vector<StepCase> steps{
      {{"a", "b", "c"}, {"a", "b", "c"}},
      {{"c", "a", "b"}, {"c", "a", "b"}},
      {{"a", "d", "b", "c"}, {"a", "b", "c"}},
      {{"b", "d"}, {"d", "b"}},
      {{"a", "b", "c", "d"}, {"e", "a", "c", "c2"}},
      {{"d", "c", "b", "a"}, {"b", "a", "d"}},
  };
  const base::Time started = at(utc(2025, 5, 1, 10));
  LiveFigures live(base::LocateZone("UTC"), seconds(10), started);
  ASSERT_TRUE(live.Seed(path_, started));
  std::map<std::string, uint64_t> lastRX;
  base::Time t = started;
  for (size_t k = 0; k < steps.size(); ++k) {
    const base::Time next = t + seconds(10);
    std::vector<sampler::Interval> ivs;
    for (const std::string& name : steps[k].Intervals) {
      // Amounts that tell every interface and step apart.
      const uint64_t rx = 1000 * (k + 1) + static_cast<uint64_t>(name[0] - 'a') * 10 + name.size();
      ivs.push_back(span(name, t, next, rx, rx / 2));
      lastRX[name] = rx;
    }
    Step(ivs, next, &live, steps[k].Present);
    t = next;
  }
  auto f = live.Board().Get();
  ASSERT_TRUE(f);
  const traffic::Calendar cal(base::LocateZone("UTC"));
  for (const auto& [name, rx] : lastRX) {
    SCOPED_TRACE(name);
    const web::IfaceFigures* got = find(*f, name);
    ASSERT_TRUE(got);
    const auto& present = steps.back().Present;
    EXPECT_EQ(got->Present, std::find(present.begin(), present.end(), name) != present.end());
    ASSERT_TRUE(got->RXBPS);
    EXPECT_DOUBLE_EQ(*got->RXBPS, static_cast<double>(rx) * 8 / 10);
    expectSame(got->Today, Stored(name, cal.DayAt(t), t), "today");
    expectSame(got->Month, Stored(name, cal.MonthAt(t), t), "month");
  }
}

}  // namespace
}  // namespace velandra::service

// The service's own counts, as /metrics reads them: filled by real sampling
// steps on a real store, and by the passes that the rendering schedule runs.
#include "service/counters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "service/service.h"

namespace velandra::service {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::Db;
using testing::Harness;
using testing::Iface;

// Each device as "name rx/tx".
std::vector<std::string> devices(const web::ServiceFigures& f) {
  std::vector<std::string> out;
  for (const web::DeviceBytes& d : f.Devices) {
    out.push_back(d.Device + " " + std::to_string(d.RX) + "/" + std::to_string(d.TX));
  }
  return out;
}

// An unknown reason fails the test as well as returning 0, so a mistyped or dropped reason can't
// pass for a count of zero.
uint64_t distrusted(const web::ServiceFigures& f, std::string_view reason) {
  for (const web::Distrusted& d : f.Distrusted) {
    if (d.Reason == reason) return d.Count;
  }
  ADD_FAILURE() << "no reason " << reason;
  return 0;
}

// Each test starts with one step already taken at totals of zero. That step only sets references,
// so the totals a test sets next are counted in full from its first StepWith.
class CountedSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.Reader->Set({Iface("eth0", 2), Iface("lo", 1)});
    h_.Open();
    Step();
  }

  // The assertion leaves only this helper, not the test that called it. A step whose commit fails
  // must still return success here: the failed-commit test goes through it while the database is
  // broken.
  void Step() {
    auto step = h_.Svc->Step(h_.Ctx);
    ASSERT_TRUE(step) << step.error().Message();
  }
  // Ten seconds, then a reading of `counters`.
  void StepWith(std::vector<collector::Counter> counters) {
    // The clock has to move before the step, as the interval is measured between readings; ten
    // seconds is also the sampling interval these tests run with.
    h_.Clock->Advance(seconds(10));
    h_.Reader->Set(std::move(counters));
    Step();
  }

  Harness h_;
};

TEST_F(CountedSteps, StoredStepsAddEachDevicesBytesAndStampTheStep) {
  web::ServiceFigures before = h_.Svc->Metrics();
  EXPECT_EQ(before.Steps, 1u) << "the first reading stores no interval, but is a step";
  EXPECT_EQ(before.Start, testing::T0());
  EXPECT_EQ(before.SampleInterval, seconds(10));
  EXPECT_FALSE(before.Version.empty());
  // Only references so far: no interval, no device.
  EXPECT_TRUE(before.Devices.empty());

  StepWith({Iface("eth0", 2, 1000, 100), Iface("lo", 1, 7, 3)});
  // Totals add up from differences: eth0 receives 1000 and then 3000 - 1000 = 2000, which makes
  // 3000, and sends 100 + 50 = 150.
  StepWith({Iface("eth0", 2, 3000, 150), Iface("lo", 1, 9, 3)});

  web::ServiceFigures f = h_.Svc->Metrics();
  EXPECT_EQ(f.Steps, 3u);
  EXPECT_EQ(devices(f), (std::vector<std::string>{"eth0 3000/150", "lo 9/3"}));
  ASSERT_TRUE(f.LastStep);
  EXPECT_EQ(*f.LastStep, testing::T0() + seconds(20));
  EXPECT_EQ(f.CommitFailures, 0u);
}

// The counts follow names, whatever order a reading lists them in, and
// whatever comes or goes between readings.
TEST_F(CountedSteps, BytesGoToTheirDeviceWhenTheReadingsOrderChanges) {
  // The totals are picked so that a mix-up shows: eth0 receives 100 + 200 + 300 + 400 = 1000 and
  // lo 1 + 1 + 2 + 4 = 8, while wlan0 first appears at zero and then adds 5/50.
  StepWith({Iface("eth0", 2, 100, 10), Iface("lo", 1, 1, 1)});
  StepWith({Iface("lo", 1, 2, 2), Iface("eth0", 2, 300, 30)});
  StepWith({Iface("wlan0", 3, 0, 0), Iface("lo", 1, 4, 4), Iface("eth0", 2, 600, 60)});
  StepWith({Iface("eth0", 2, 1000, 100), Iface("wlan0", 3, 5, 50), Iface("lo", 1, 8, 8)});

  // The comparison depends on order too: the last reading lists wlan0 before lo, yet the figures
  // must list lo first.
  EXPECT_EQ(devices(h_.Svc->Metrics()),
            (std::vector<std::string>{"eth0 1000/100", "lo 8/8", "wlan0 5/50"}));
}

TEST_F(CountedSteps, AFailedCommitIsCountedAndItsBytesAreNot) {
  StepWith({Iface("eth0", 2, 1000, 100), Iface("lo", 1)});
  const web::ServiceFigures stored = h_.Svc->Metrics();

  // This opens the service's own database file a second time, so the writes are broken underneath
  // a store that stays open.
  Db db(h_.Cfg.DBPath());
  db.Break();
  StepWith({Iface("eth0", 2, 5000, 500), Iface("lo", 1)});
  web::ServiceFigures failed = h_.Svc->Metrics();
  EXPECT_EQ(failed.CommitFailures, 1u);
  // A step counts only once it is stored, so the count, the stamp and the bytes must all stand
  // where the last good step left them.
  EXPECT_EQ(failed.Steps, stored.Steps);
  EXPECT_EQ(failed.LastStep, stored.LastStep);
  EXPECT_EQ(devices(failed), devices(stored));

  db.Heal();
  // The failed step's intervals are lost, and this reading sets references anew.
  StepWith({Iface("eth0", 2, 6000, 600), Iface("lo", 1)});
  // Only 6500 - 6000 = 500 received and 610 - 600 = 10 sent are added to the 1000/100 stored
  // before the failure. The 5000 received between the totals of 1000 and 6000 never appear.
  StepWith({Iface("eth0", 2, 6500, 610), Iface("lo", 1)});
  web::ServiceFigures healed = h_.Svc->Metrics();
  EXPECT_EQ(healed.CommitFailures, 1u);
  // Both steps after the repair count, even the one that only sets references.
  EXPECT_EQ(healed.Steps, stored.Steps + 2);
  EXPECT_EQ(devices(healed), (std::vector<std::string>{"eth0 1500/110", "lo 0/0"}));
}

struct Refusal {
  std::string Reason;
  // Makes the next step's readings refused for the reason.
  std::function<void(Harness&)> Provoke;
  uint64_t Want = 0;
};

// Counts are per device and interval, not per direction, and a refused reading must show under one
// reason alone. Each case therefore disturbs just one property of the second reading, and leaves
// the others within bounds.
TEST(CountedRefusals, EachRefusedReadingCountsUnderItsReason) {
  // More than a sample holds above the reference of 1000.
  const uint64_t leap = (uint64_t{1} << 63) + 1000;
  const std::vector<Refusal> cases = {
      {"counter_decreased",
       [](Harness& h) {
         h.Clock->Advance(seconds(10));
         // One direction falls on each device, eth0's received bytes and lo's sent ones, so either
         // direction is enough to refuse a reading and the count is 2.
         h.Reader->Set({Iface("eth0", 2, 10, 1000), Iface("lo", 1, 1000, 5)});
       },
       2},
      {"counter_leap",
       [&](Harness& h) {
         h.Clock->Advance(seconds(10));
         // The difference from the reference is exactly 2^63, one more than the largest signed
         // 64-bit value; lo stays unchanged and is not refused.
         h.Reader->Set({Iface("eth0", 2, leap, 1000), Iface("lo", 1, 1000, 1000)});
       },
       1},
      {"identity_changed",
       [](Harness& h) {
         h.Clock->Advance(seconds(10));
         // The name stays and the index goes from 2 to 7, while both totals rise plausibly, so
         // nothing but the index can cause the refusal.
         h.Reader->Set({Iface("eth0", 7, 2000, 2000), Iface("lo", 1, 2000, 2000)});
       },
       1},
      {"too_long",
       [](Harness& h) {
         // Four sampling intervals pass between the two readings, on both clocks alike, so this is
         // a long gap and not a clock jump.
         h.Clock->Advance(seconds(40));
         h.Reader->Traffic(10, 10);
       },
       2},
      {"clock_jump",
       [](Harness& h) {
         h.Clock->Advance(seconds(10));
         // The wall clock ends 30 minutes and 10 seconds on while the monotonic clock moved 10
         // seconds. The reason must come from that disagreement, since the elapsed time itself is
         // normal.
         h.Clock->SetWall(h.Clock->Now().Wall + minutes(30));
         h.Reader->Traffic(10, 10);
       },
       2},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.Reason);
    // A new harness for each case starts the counts at zero, so one case's refusals can't leak
    // into the next.
    Harness h;
    h.Reader->Set({Iface("eth0", 2, 1000, 1000), Iface("lo", 1, 1000, 1000)});
    h.Open();
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    c.Provoke(h);
    ASSERT_TRUE(h.Svc->Step(h.Ctx));
    web::ServiceFigures f = h.Svc->Metrics();
    for (const web::Distrusted& d : f.Distrusted) {
      EXPECT_EQ(d.Count, d.Reason == c.Reason ? c.Want : 0) << d.Reason;
    }
    // The loop above checks only the reasons that are listed; this lookup fails if the expected
    // one is absent.
    EXPECT_EQ(distrusted(f, c.Reason), c.Want);
  }
}

// A device gone for longer than kForgetDeviceAfter leaves the counts; back,
// it counts from zero.
TEST_F(CountedSteps, ADeviceGoneLongEnoughIsForgottenAndCountsAfreshOnItsReturn) {
  StepWith({Iface("eth0", 2, 1000, 100), Iface("lo", 1, 1, 1)});
  // Seven steps past the limit, so that the device is over it whatever the rounding of the
  // division.
  const int steps = static_cast<int>(kForgetDeviceAfter / seconds(10)) + 7;
  for (int i = 0; i < steps; ++i) StepWith({Iface("lo", 1, 1, 1)});
  EXPECT_EQ(devices(h_.Svc->Metrics()), (std::vector<std::string>{"lo 1/1"}));

  // The return sets a new reference at 5000/500, so only the next difference, 40/4, is counted.
  StepWith({Iface("eth0", 2, 5000, 500), Iface("lo", 1, 1, 1)});
  StepWith({Iface("eth0", 2, 5040, 504), Iface("lo", 1, 1, 1)});
  EXPECT_EQ(devices(h_.Svc->Metrics()), (std::vector<std::string>{"eth0 40/4", "lo 1/1"}));
}

TEST_F(CountedSteps, AQuietSpellShorterThanThatKeepsTheCount) {
  StepWith({Iface("eth0", 2, 1000, 100), Iface("lo", 1, 1, 1)});
  // The absence stays short of the limit by 50 seconds or more, counting the step on which eth0
  // comes back.
  const int steps = static_cast<int>(kForgetDeviceAfter / seconds(10)) - 6;
  for (int i = 0; i < steps; ++i) StepWith({Iface("lo", 1, 1, 1)});
  StepWith({Iface("eth0", 2, 5000, 500), Iface("lo", 1, 1, 1)});
  StepWith({Iface("eth0", 2, 5040, 504), Iface("lo", 1, 1, 1)});
  // The 1000/100 from before the gap is kept and 40/4 is added; the rise from 1000 to 5000 during
  // the gap is not counted.
  EXPECT_EQ(devices(h_.Svc->Metrics()), (std::vector<std::string>{"eth0 1040/104", "lo 1/1"}));
}

TEST(CountedPasses, EachPassLeavesItsOutcomeEndAndDuration) {
  base::FakeClock clock(testing::T0());
  Counters counters(testing::T0(), seconds(10));
  EXPECT_FALSE(counters.Read().LastPass);
  RenderResult next{.Files = 5, .Failed = 1, .Err = base::Error("una falló")};
  // The lambda holds `next` by reference, so assigning to it later changes what the same wrapped
  // pass returns. It moves the clock itself, which is what gives the pass a duration and an end.
  RenderFn pass = CountPasses(counters, clock, [&](const base::ContextPtr&) {
    clock.Advance(std::chrono::milliseconds(1500));
    return next;
  });

  RenderResult got = pass(base::Context::Background());
  EXPECT_EQ(got.Files, 5);
  web::ServiceFigures f = counters.Read();
  EXPECT_EQ(f.Passes, 1u);
  ASSERT_TRUE(f.LastPass);
  EXPECT_EQ(f.LastPass->Drawn, 5u);
  EXPECT_EQ(f.LastPass->Failed, 1u);
  EXPECT_EQ(f.LastPass->Took, std::chrono::milliseconds(1500));
  EXPECT_EQ(f.LastPass->End, testing::T0() + std::chrono::milliseconds(1500));

  // The error and the failure are gone from this result, so the last pass must be replaced whole
  // while the number of passes goes on adding up.
  next = {.Files = 6};
  pass(base::Context::Background());
  f = counters.Read();
  EXPECT_EQ(f.Passes, 2u);
  EXPECT_EQ(f.LastPass->Drawn, 6u);
  EXPECT_EQ(f.LastPass->Failed, 0u);
}

// The run's passes are the counted ones: the first, right after the first step.
TEST(CountedPasses, TheServicesRunCountsItsPasses) {
  Harness h;
  h.Reader->Set({Iface("eth0", 2)});
  h.Open();
  auto stop = base::Context::WithCancel(h.Ctx);
  // Stopped before it starts: the first step, the first pass and the last one.
  stop->Cancel();
  ASSERT_TRUE(h.Svc->Run(stop));
  web::ServiceFigures f = h.Svc->Metrics();
  EXPECT_EQ(f.Steps, 1u);
  EXPECT_EQ(f.Passes, 2u);
  ASSERT_TRUE(f.LastPass);
  EXPECT_EQ(f.LastPass->Drawn, 3u);
}

}  // namespace
}  // namespace velandra::service

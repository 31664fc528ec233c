#include "service/clock_judge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace velandra::service {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::seconds;

// One reading: both clocks advance by `Advance`, then the wall clock alone
// moves by `Jump`. `Behind` is how far the trusted instant lies behind the
// wall; `MoveBy`, when set, the step that the samples of the setting just
// left are to be moved by.
struct Tick {
  base::Duration Advance;
  base::Duration Jump;
  base::Duration Behind;
  std::optional<base::Duration> MoveBy = std::nullopt;
  bool Synced = false;
};

struct ClockCase {
  const char* Name;
  // How long before the first reading the history's newest step lies; none
  // for a history that knows no step.
  std::optional<base::Duration> Newest;
  std::vector<Tick> Ticks;
};

class ClockJudgeCases : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockJudgeCases, TrustsTheWallOnlyAsFarAsItIsConfirmed) {
  const ClockCase& c = GetParam();
  base::FakeClock clock(testing::T0(), seconds(5));
  ClockJudge rc(c.Newest ? testing::T0() - *c.Newest : base::Time{});
  int i = 0;
  for (const Tick& t : c.Ticks) {
    clock.Advance(t.Advance);
    if (t.Jump != base::Duration::zero()) clock.SetWall(clock.Now().Wall + t.Jump);
    const base::ClockReading now = clock.Now();
    const Judgement j = rc.Observe(now, t.Synced);
    EXPECT_EQ(now.Wall - j.Trusted, t.Behind) << "reading " << i;
    EXPECT_EQ(j.Move.has_value(), t.MoveBy.has_value()) << "reading " << i;
    if (j.Move && t.MoveBy) {
      EXPECT_EQ(j.Move->By, *t.MoveBy) << "reading " << i;
    }
    ++i;
  }
}

const base::Duration k0{};
const base::Duration kFar = days(400);
const base::Duration kYear = days(365);

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockJudgeCases,
    ::testing::Values(
        ClockCase{"CorrectClockIsTheWall",
                  k0,
                  {{k0, k0, k0}, {seconds(10), k0, k0}, {days(400), k0, k0}}},
        ClockCase{"NoHistoryTrustsTheFirstReading",
                  std::nullopt,
                  {{k0, kFar, k0}, {seconds(10), k0, k0}}},
        // A board without a clock of its own boots 400 days ahead and is put
        // right a minute later: nothing is aged by the false year, and what
        // was stored meanwhile goes back to where it was measured.
        ClockCase{"BootFarAheadThenPutRight",
                  k0,
                  {{k0, kFar, kFar},
                   {seconds(60), k0, kFar},
                   {seconds(1), -kFar, k0, -kFar},
                   {seconds(1), k0, k0}}},
        // Booting at the epoch ages nothing; the step to the right time moves
        // the samples stored at the epoch forward.
        ClockCase{"BootAtTheEpochThenPutRight",
                  k0,
                  {{k0, base::Time{} - testing::T0(), k0},
                   {seconds(60), k0, k0},
                   {seconds(1), testing::T0() - base::Time{}, k0, testing::T0() - base::Time{}}}},
        ClockCase{"ShortForwardStepWhileRunning",
                  k0,
                  {{k0, k0, k0},
                   {seconds(10), kFar, kFar},
                   {seconds(6), k0, kFar},
                   {seconds(1), -kFar, k0, -kFar},
                   {seconds(10), k0, k0}}},
        // Behind the history the wall itself is the instant: it deletes less.
        ClockCase{"YearBackWhileRunning",
                  k0,
                  {{k0, k0, k0},
                   {seconds(10), -kYear, k0},
                   {hours(1), k0, k0},
                   {seconds(1), kYear, k0, kYear},
                   {seconds(10), k0, k0}}},
        // Started an hour after the history's last step: right after a real
        // stop, or an hour ahead. Trusted after a day, or at once when the
        // kernel says the clock is synchronized.
        ClockCase{"AheadOfTheHistoryIsTrustedAfterADay",
                  hours(1),
                  {{k0, k0, hours(1)},
                   {hours(24) - seconds(1), k0, hours(1)},
                   {seconds(1), k0, k0},
                   {seconds(10), k0, k0}}},
        ClockCase{
            "AheadOfTheHistoryIsTrustedWhenSynchronized",
            hours(1),
            {{k0, k0, hours(1)}, {seconds(10), k0, k0, std::nullopt, true}, {seconds(10), k0, k0}}},
        // A step away from the trusted origin says nothing about the setting
        // it left, which stays where it was; the step back moves only what
        // was stored during the excursion.
        ClockCase{"StepAwayMovesNothing",
                  hours(1),
                  {{k0, k0, hours(1)},
                   {seconds(10), -kYear, k0},
                   {seconds(10), k0, k0},
                   {seconds(1), kYear, hours(1), kYear}}},
        // A step back of a few seconds held for less than that stored nothing
        // that was not already history: there is nothing to move.
        ClockCase{"ShortStepBackLeavesNothingToMove",
                  k0,
                  {{k0, k0, k0},
                   {seconds(10), k0, k0},
                   {seconds(1), -seconds(5), k0},
                   {seconds(3), k0, k0},
                   {seconds(1), seconds(5), k0}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The span to move covers the wall times of the setting's readings.
TEST(ClockJudge, MoveSpansTheSettingsReadings) {
  base::FakeClock clock(testing::T0(), seconds(5));
  ClockJudge rc(testing::T0());
  (void)rc.Observe(clock.Now(), false);
  clock.Advance(seconds(10));
  clock.SetWall(clock.Now().Wall - seconds(60));
  const base::Time from = clock.Now().Wall;
  (void)rc.Observe(clock.Now(), false);
  clock.Advance(seconds(40));
  const base::Time to = clock.Now().Wall;
  (void)rc.Observe(clock.Now(), false);
  clock.Advance(seconds(1));
  clock.SetWall(clock.Now().Wall + seconds(60));
  const Judgement j = rc.Observe(clock.Now(), false);
  ASSERT_TRUE(j.Move);
  EXPECT_EQ(j.Move->From, from);
  EXPECT_EQ(j.Move->To, to);
  EXPECT_EQ(j.Move->By, seconds(60));
}

// After a short step back the span starts past the readings before it,
// whose samples were stored under the setting before.
TEST(ClockJudge, MoveStartsPastTheSettingBefore) {
  base::FakeClock clock(testing::T0(), seconds(5));
  ClockJudge rc(testing::T0());
  (void)rc.Observe(clock.Now(), false);
  clock.Advance(seconds(10));
  const base::Time before = clock.Now().Wall;
  (void)rc.Observe(clock.Now(), false);
  // Back by five seconds for half a minute, then right again.
  clock.Advance(seconds(1));
  clock.SetWall(clock.Now().Wall - seconds(5));
  (void)rc.Observe(clock.Now(), false);
  clock.Advance(seconds(30));
  const base::Time to = clock.Now().Wall;
  (void)rc.Observe(clock.Now(), false);
  clock.Advance(seconds(1));
  clock.SetWall(clock.Now().Wall + seconds(5));
  const Judgement j = rc.Observe(clock.Now(), false);
  ASSERT_TRUE(j.Move);
  EXPECT_EQ(j.Move->From, before + base::Duration(1));
  EXPECT_EQ(j.Move->To, to);
  EXPECT_EQ(j.Move->By, seconds(5));
}

}  // namespace
}  // namespace velandra::service

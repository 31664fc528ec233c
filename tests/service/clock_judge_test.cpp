#include "service/clock_judge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace velandra::service {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// One reading: both clocks advance by `Advance`, then the wall clock alone
// moves by `Jump`. `Behind` is how far the trusted instant lies behind the
// wall; `PlaceBy`, how much later than the wall the reading's samples are
// placed; `MoveBy`, when set, the step that the samples already stored are
// to be moved by.
struct Tick {
  base::Duration Advance;
  base::Duration Jump;
  base::Duration Behind;
  std::optional<base::Duration> MoveBy = std::nullopt;
  bool Synced = false;
  base::Duration PlaceBy{};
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
  ClockJudge judge(c.Newest ? testing::T0() - *c.Newest : base::Time{});
  int i = 0;
  for (const Tick& t : c.Ticks) {
    clock.Advance(t.Advance);
    if (t.Jump != base::Duration::zero()) clock.SetWall(clock.Now().Wall + t.Jump);
    const base::ClockReading now = clock.Now();
    const Judgement j = judge.Observe(now, t.Synced);
    EXPECT_EQ(now.Wall - j.Trusted, t.Behind) << "reading " << i;
    EXPECT_EQ(j.PlaceBy, t.PlaceBy) << "reading " << i;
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
const base::Duration kEpoch = testing::T0() - base::Time{};
const auto kNone = std::nullopt;
// The history's steps are whole seconds: samples placed after its newest
// begin a second after it.
const base::Duration kSecond = seconds(1);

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
        // Booting at the epoch ages nothing, and the samples go where the
        // history's newest step and the monotonic clock put them: the step to
        // the right time finds them there.
        ClockCase{"BootAtTheEpochThenPutRight",
                  k0,
                  {{k0, -kEpoch, -kEpoch, kNone, false, kEpoch + kSecond},
                   {seconds(60), k0, -kEpoch, kNone, false, kEpoch + kSecond},
                   {seconds(1), kEpoch, k0}}},
        // A board that keeps its clock in a file comes up at the time it
        // saved, half an hour before it stopped, after a stop of ten minutes;
        // five minutes later the network puts it right. Its samples follow the
        // history's last step meanwhile, and move by the ten minutes the
        // history could not know of.
        ClockCase{"BootBehindTheHistoryThenPutRight",
                  k0,
                  {{k0, -minutes(30), -minutes(30), kNone, false, minutes(30) + kSecond},
                   {minutes(5), k0, -minutes(30), kNone, false, minutes(30) + kSecond},
                   {seconds(1), minutes(40), minutes(10), minutes(10) - kSecond},
                   {seconds(10), k0, minutes(10)}}},
        // The same put right by a time service the kernel trusts at once.
        ClockCase{"BootBehindTheHistoryThenSynchronized",
                  k0,
                  {{k0, -minutes(30), -minutes(30), kNone, false, minutes(30) + kSecond},
                   {minutes(5), minutes(40), k0, minutes(10) - kSecond, true},
                   {seconds(10), k0, k0, kNone, true}}},
        // Never put right, the samples stay placed after the history, a day
        // or a year on: a setting behind the history is never trusted by time.
        ClockCase{"BehindTheHistoryAndNeverPutRight",
                  k0,
                  {{k0, -hours(2), -hours(2), kNone, false, hours(2) + kSecond},
                   {days(2), k0, -hours(2), kNone, false, hours(2) + kSecond},
                   {kYear, k0, -hours(2), kNone, false, hours(2) + kSecond}}},
        // Synchronized while behind: the kernel is believed, and what was
        // placed later than the wall goes back to the wall's times.
        ClockCase{"BehindTheHistoryThenSynchronizedThere",
                  k0,
                  {{k0, -hours(2), -hours(2), kNone, false, hours(2) + kSecond},
                   {seconds(10), k0, -hours(2), kNone, false, hours(2) + kSecond},
                   {seconds(10), k0, k0, -hours(2) - kSecond, true}}},
        ClockCase{"ShortForwardStepWhileRunning",
                  k0,
                  {{k0, k0, k0},
                   {seconds(10), kFar, kFar},
                   {seconds(6), k0, kFar},
                   {seconds(1), -kFar, k0, -kFar},
                   {seconds(10), k0, k0}}},
        // Set a year back by mistake while running: the samples follow on
        // from the ones before, and the step back finds them in place.
        ClockCase{"YearBackWhileRunning",
                  k0,
                  {{k0, k0, k0},
                   {seconds(10), -kYear, -kYear, kNone, false, kYear},
                   {hours(1), k0, -kYear, kNone, false, kYear},
                   {seconds(1), kYear, k0},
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
        // A step back from a clock that may be right (an hour after the
        // history) says nothing of it: the samples follow on in its frame,
        // and the step forward again finds them in place.
        ClockCase{"StepAwayMovesNothing",
                  hours(1),
                  {{k0, k0, hours(1)},
                   {seconds(10), -kYear, -kYear + hours(1), kNone, false, kYear},
                   {seconds(10), k0, -kYear + hours(1), kNone, false, kYear},
                   {seconds(1), kYear, hours(1)}}},
        // Half an hour behind a clock an hour ahead is still not halfway
        // back: the samples follow on in the frame an hour ahead, and go back
        // with it when it is put right.
        ClockCase{"PartWayBackFollowsOnThenGoesBackWithIt",
                  k0,
                  {{k0, k0, k0},
                   {seconds(10), hours(1), hours(1)},
                   {seconds(10), -minutes(30), minutes(30), kNone, false, minutes(30)},
                   {seconds(10), -minutes(30), k0, -hours(1)}}},
        // A step back of a few seconds is placed after the samples before it:
        // there is nothing to move when it ends.
        ClockCase{"ShortStepBackLeavesNothingToMove",
                  k0,
                  {{k0, k0, k0},
                   {seconds(10), k0, k0},
                   {seconds(1), -seconds(5), -seconds(5), kNone, false, seconds(5)},
                   {seconds(3), k0, -seconds(5), kNone, false, seconds(5)},
                   {seconds(1), seconds(5), k0}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The span to move covers the placed times of the setting's readings.
TEST(ClockJudge, MoveSpansTheSettingsReadings) {
  base::FakeClock clock(testing::T0(), seconds(5));
  ClockJudge judge(testing::T0());
  (void)judge.Observe(clock.Now(), false);
  clock.Advance(seconds(10));
  clock.SetWall(clock.Now().Wall + seconds(60));
  const base::Time from = clock.Now().Wall;
  (void)judge.Observe(clock.Now(), false);
  clock.Advance(seconds(40));
  const base::Time to = clock.Now().Wall;
  (void)judge.Observe(clock.Now(), false);
  clock.Advance(seconds(1));
  clock.SetWall(clock.Now().Wall - seconds(60));
  const Judgement j = judge.Observe(clock.Now(), false);
  ASSERT_TRUE(j.Move);
  EXPECT_EQ(j.Move->From, from);
  EXPECT_EQ(j.Move->To, to);
  EXPECT_EQ(j.Move->By, -seconds(60));
}

// Behind the history, the span is that of the placed times, from the second
// after the history's newest step, and moves with the frame they were placed in.
TEST(ClockJudge, MoveOfSamplesPlacedAfterTheHistory) {
  base::FakeClock clock(testing::T0(), seconds(5));
  ClockJudge judge(testing::T0());
  clock.SetWall(testing::T0() - hours(2));
  const Judgement first = judge.Observe(clock.Now(), false);
  EXPECT_EQ(first.Placed(clock.Now()), testing::T0() + seconds(1));
  clock.Advance(seconds(40));
  (void)judge.Observe(clock.Now(), false);
  // Put right after a stop of a minute the history did not see.
  clock.Advance(seconds(1));
  clock.SetWall(testing::T0() + seconds(41) + minutes(1));
  const Judgement j = judge.Observe(clock.Now(), false);
  ASSERT_TRUE(j.Move);
  EXPECT_EQ(j.Move->From, testing::T0() + seconds(1));
  EXPECT_EQ(j.Move->To, testing::T0() + seconds(41));
  EXPECT_EQ(j.Move->By, minutes(1) - seconds(1));
}

// A run that came up ahead of the history, unconfirmed, left samples past its
// newest step; a clock that then boots behind the history places its samples
// after those, not on them.
TEST(ClockJudge, BehindTheHistoryFollowsOnFromSamplesPlacedPastIt) {
  base::FakeClock clock(testing::T0(), seconds(5));
  ClockJudge judge(testing::T0(), testing::T0() + minutes(20));
  clock.SetWall(testing::T0() - minutes(30));
  const Judgement j = judge.Observe(clock.Now(), false);
  EXPECT_EQ(j.Placed(clock.Now()), testing::T0() + minutes(20));
  EXPECT_EQ(clock.Now().Wall - j.Trusted, -minutes(30));
  // Samples stored before then, up to the second after the history's newest
  // step, do not count: the bound is that second.
  ClockJudge near(testing::T0(), testing::T0() + std::chrono::milliseconds(300));
  EXPECT_EQ(near.Observe(clock.Now(), false).Placed(clock.Now()), testing::T0() + seconds(1));
}

// After a step back under a synchronized clock the span of a setting ahead
// of it starts past the readings before, whose samples were stored under
// the setting before.
TEST(ClockJudge, MoveStartsPastTheSettingBefore) {
  base::FakeClock clock(testing::T0(), seconds(5));
  ClockJudge judge(testing::T0());
  (void)judge.Observe(clock.Now(), false);
  clock.Advance(seconds(10));
  const base::Time before = clock.Now().Wall;
  (void)judge.Observe(clock.Now(), false);
  // Back by eight seconds, synchronized; then four ahead of that, not.
  clock.Advance(seconds(1));
  clock.SetWall(clock.Now().Wall - seconds(8));
  (void)judge.Observe(clock.Now(), true);
  clock.Advance(seconds(1));
  clock.SetWall(clock.Now().Wall + seconds(4));
  (void)judge.Observe(clock.Now(), false);
  clock.Advance(seconds(30));
  const base::Time to = clock.Now().Wall;
  (void)judge.Observe(clock.Now(), false);
  clock.Advance(seconds(1));
  clock.SetWall(clock.Now().Wall - seconds(4));
  const Judgement j = judge.Observe(clock.Now(), false);
  ASSERT_TRUE(j.Move);
  EXPECT_EQ(j.Move->From, before + base::Duration(1));
  EXPECT_EQ(j.Move->To, to);
  EXPECT_EQ(j.Move->By, -seconds(4));
}

}  // namespace
}  // namespace velandra::service

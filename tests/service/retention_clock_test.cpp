#include "service/retention_clock.h"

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
// moves by `Jump`; `Behind` is how far the instant given lies behind the wall.
struct Tick {
  base::Duration Advance;
  base::Duration Jump;
  base::Duration Behind;
};

struct ClockCase {
  const char* Name;
  std::vector<Tick> Ticks;
};

class RetentionClockCases : public ::testing::TestWithParam<ClockCase> {};

TEST_P(RetentionClockCases, GivesTheWallOrAsFarBehindAsTheStepIsUntrusted) {
  base::FakeClock clock(testing::T0(), seconds(5));
  RetentionClock rc;
  int i = 0;
  for (const Tick& t : GetParam().Ticks) {
    clock.Advance(t.Advance);
    if (t.Jump != base::Duration::zero()) clock.SetWall(clock.Now().Wall + t.Jump);
    const base::ClockReading now = clock.Now();
    EXPECT_EQ(now.Wall - rc.Observe(now), t.Behind) << "reading " << i;
    ++i;
  }
}

const base::Duration k0{};
const base::Duration kYear = days(400);

INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionClockCases,
    ::testing::Values(
        ClockCase{"CorrectClockIsTheWall",
                  {{k0, k0, k0}, {seconds(10), k0, k0}, {days(400), k0, k0}}},
        // Set 400 days ahead for a few seconds: the pass ages by the projection.
        ClockCase{"ShortForwardStep",
                  {{k0, k0, k0},
                   {seconds(10), kYear, kYear},
                   {seconds(6), k0, kYear},
                   {seconds(10), -kYear, k0},
                   {seconds(10), k0, k0}}},
        ClockCase{"StepBackIsTakenAtOnce",
                  {{k0, k0, k0}, {seconds(10), -hours(2), k0}, {seconds(10), k0, k0}}},
        // A forward step that has held a day counts, and no sooner.
        ClockCase{"LastingForwardStepIsTrustedAfterADay",
                  {{k0, k0, k0},
                   {seconds(10), hours(3), hours(3)},
                   {hours(23), k0, hours(3)},
                   {hours(1) - seconds(1), k0, hours(3)},
                   {seconds(1), k0, k0},
                   {seconds(10), k0, k0}}},
        // Put back before the day is out: the count starts again at the next step.
        ClockCase{"InterruptedLeadStartsAgain",
                  {{k0, k0, k0},
                   {seconds(10), hours(3), hours(3)},
                   {hours(20), -hours(3), k0},
                   {hours(1), hours(3), hours(3)},
                   {hours(20), k0, hours(3)},
                   {hours(4), k0, k0}}},
        // Of two leads in one day, the smaller is trusted.
        ClockCase{"TheSmallerOfTwoLeadsIsTrusted",
                  {{k0, k0, k0},
                   {seconds(10), hours(2), hours(2)},
                   {hours(1), hours(1), hours(3)},
                   {hours(23), k0, hours(1)}}},
        // A wrong step back is trusted at once, and the correct clock again a day later.
        ClockCase{"CorrectClockWinsBackAfterAWrongStepBack",
                  {{k0, k0, k0},
                   {seconds(10), -kYear, k0},
                   {seconds(10), kYear, kYear},
                   {hours(24), k0, k0}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace velandra::service

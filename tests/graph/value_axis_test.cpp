#include "graph/value_axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velandra::graph {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NiceScaleTest, Examples) {
  struct Case {
    double Max, Top, Step;
  };
  const Case cases[] = {
      {1e6, 1e6, 250000}, {1010000, 1500000, 500000},
      {50e6, 60e6, 20e6}, {3900, 4000, 1000},
      {0.5, 0.6, 0.2},    {1, 1, 0.25},
      {999, 1000, 250},
  };
  for (const Case& c : cases) {
    const AxisScale s = NiceScale(c.Max);
    EXPECT_DOUBLE_EQ(s.Top, c.Top) << c.Max;
    EXPECT_DOUBLE_EQ(s.Step, c.Step) << c.Max;
  }
}

TEST(NiceScaleTest, NothingToShowGivesOneKbps) {
  for (double max : {0.0, -5.0, kNaN, kInf, -kInf}) {
    const AxisScale s = NiceScale(max);
    EXPECT_EQ(s.Top, 1000) << max;
    EXPECT_EQ(s.Step, 250) << max;
  }
}

// Three or four intervals, and the top always holds the maximum.
TEST(NiceScaleTest, ThreeOrFourIntervalsCoveringMax) {
  for (double max = 0.37; max < 5e12; max *= 1.37) {
    const AxisScale s = NiceScale(max);
    EXPECT_GE(s.Top, max);
    const double intervals = s.Top / s.Step;
    EXPECT_NEAR(intervals, std::round(intervals), 1e-6) << max;
    EXPECT_GE(std::round(intervals), 3) << max;
    EXPECT_LE(std::round(intervals), 4) << max;
  }
}

// A top that would overflow must not give an axis without an end.
TEST(NiceScaleTest, HugeMaximumStaysFinite) {
  const double max = std::numeric_limits<double>::max();
  const AxisScale s = NiceScale(max);
  EXPECT_TRUE(std::isfinite(s.Top));
  EXPECT_GT(s.Step, 0);
  const AxisScale tiny = NiceScale(std::numeric_limits<double>::denorm_min());
  EXPECT_TRUE(std::isfinite(tiny.Top));
  EXPECT_GT(tiny.Step, 0);
}

// The labels as the layout draws them: 0, step, ... up to top.
std::vector<std::string> axisLabels(double max) {
  const AxisScale s = NiceScale(max);
  const traffic::Unit u = traffic::PickUnit(s.Top);
  std::vector<std::string> out;
  for (double v = 0; v <= s.Top + s.Step / 1000; v += s.Step)
    out.push_back(FormatAxis(v, u, s.Step));
  return out;
}

TEST(FormatAxisTest, AxesOfExamples) {
  using L = std::vector<std::string>;
  EXPECT_EQ(axisLabels(0), (L{"0 Kbps", "0.2 Kbps", "0.5 Kbps", "0.8 Kbps", "1 Kbps"}));
  EXPECT_EQ(axisLabels(1e6), (L{"0 Mbps", "0.2 Mbps", "0.5 Mbps", "0.8 Mbps", "1 Mbps"}));
  EXPECT_EQ(axisLabels(3900), (L{"0 Kbps", "1 Kbps", "2 Kbps", "3 Kbps", "4 Kbps"}));
  EXPECT_EQ(axisLabels(0.5), (L{"0 bps", "0.2 bps", "0.4 bps", "0.6 bps"}));
  EXPECT_EQ(axisLabels(50e6), (L{"0 Mbps", "20 Mbps", "40 Mbps", "60 Mbps"}));
  EXPECT_EQ(axisLabels(1010000), (L{"0 Mbps", "0.5 Mbps", "1 Mbps", "1.5 Mbps"}));
}

TEST(FormatAxisTest, Labels) {
  const traffic::Unit kbps = traffic::kUnits[1];
  const traffic::Unit mbps = traffic::kUnits[2];
  const traffic::Unit bps = traffic::kUnits[0];
  struct Case {
    double V;
    traffic::Unit U;
    double Step;
    const char* Want;
  };
  const Case cases[] = {
      // A step of 2.5 units keeps one decimal; whole values lose it.
      {2.5e6, mbps, 2.5e6, "2.5 Mbps"},
      {5e6, mbps, 2.5e6, "5 Mbps"},
      {7.5e6, mbps, 2.5e6, "7.5 Mbps"},
      {10e6, mbps, 2.5e6, "10 Mbps"},
      // Without a point the zeros stay.
      {10e6, mbps, 5e6, "10 Mbps"},
      {100e3, kbps, 50e3, "100 Kbps"},
      // Exact halves go to the even digit.
      {250, kbps, 250, "0.2 Kbps"},
      {750, kbps, 250, "0.8 Kbps"},
      // At most three decimals, however small the step.
      {0.0012345, bps, 0.0000001, "0.001 bps"},
      {0.0007, bps, 0.0000001, "0.001 bps"},
      {0, bps, 0.0000001, "0 bps"},
      {0.125, bps, 0.025, "0.12 bps"},
      {0.05, bps, 0.025, "0.05 bps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatAxis(c.V, c.U, c.Step), c.Want) << c.V << " " << c.Step;
  }
}

}  // namespace
}  // namespace velandra::graph

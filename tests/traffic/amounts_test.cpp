#include "traffic/amounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velandra::traffic {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PickUnitTest, LargestFactorNotAboveMagnitude) {
  struct Case {
    double V;
    std::string_view Want;
  };
  const Case cases[] = {
      {0, "bps"},     {0.5, "bps"},     {1, "bps"},       {999.999, "bps"},
      {1000, "Kbps"}, {-1500, "Kbps"},  {999999, "Kbps"}, {1e6, "Mbps"},
      {1e9, "Gbps"},  {2.5e12, "Gbps"}, {kNaN, "bps"},    {-0.0, "bps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickUnit(c.V).Name, c.Want) << c.V;
  }
  EXPECT_EQ(PickUnit(1e6).Factor, 1e6);
}

TEST(FormatBPSTest, Examples) {
  struct Case {
    double V;
    const char* Want;
  };
  const Case cases[] = {
      {999, "999 bps"},
      {0, "0 bps"},
      {1500, "1.50 Kbps"},
      {12345, "12.3 Kbps"},
      {123400, "123 Kbps"},
      // The unit is chosen before rounding.
      {999999, "1000 Kbps"},
      // Below 1000 bps never a decimal, also below 1 bps.
      {0.4, "0 bps"},
      {999.6, "1000 bps"},
      {1e6, "1.00 Mbps"},
      {99.99e6, "100.0 Mbps"},
      {2.5e12, "2500 Gbps"},
      // Exact halves go to the even digit.
      {1125, "1.12 Kbps"},
      {2.5, "2 bps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatBPS(c.V), c.Want) << c.V;
  }
}

TEST(FormatBytesTest, ThreeDigitsInTheLargestUnitNotAbove) {
  struct Case {
    double V;
    const char* Want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1500, "1.50 KB"},
      {12.34e6, "12.3 MB"},
      {123.4e9, "123 GB"},
      {999999, "1000 KB"},
      {1.5e12, "1.50 TB"},
      // Nothing above TB.
      {2.5e15, "2500 TB"},
      {1125, "1.12 KB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatBytes(c.V), c.Want) << c.V;
  }
}

// The digits are printf's "%.*f" of the scaled amount, to the last rounding
// of a tie: amounts spread over every unit, and values that lie on or next to
// a half in binary.
TEST(FormatBytesTest, DigitsAreThoseOfPrintf) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> exponent(0, 19);
  std::vector<double> values = {0.125e3, 0.375e6, 1.005e9, 2.675e3, 12.25e3, 99.95e3,
                                999.5e3, 1e18,    0,       -2.5e6,  kNaN};
  for (int i = 0; i < 20000; ++i) values.push_back(std::pow(10.0, exponent(rng)));
  for (double v : values) {
    const std::string got = FormatBytes(v);
    Unit u = kByteUnits.front();
    for (const Unit& c : kByteUnits) {
      if (c.Factor <= std::fabs(v)) u = c;
    }
    const double x = v / u.Factor;
    const int decimals = u.Factor == 1 || x >= 100 ? 0 : x >= 10 ? 1 : 2;
    char want[512];
    std::snprintf(want, sizeof want, "%.*f", decimals, x);
    ASSERT_EQ(got.substr(0, got.find(' ')), want) << v;
  }
}

}  // namespace
}  // namespace velandra::traffic

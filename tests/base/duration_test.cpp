#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace velandra::base {
namespace {

struct ParseCase {
  const char* Text;
  Duration Want;
};

class ParseDurationOk : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDurationOk, Parses) {
  auto got = ParseDuration(GetParam().Text);
  ASSERT_TRUE(got) << GetParam().Text << ": " << got.error().Message();
  EXPECT_EQ(got->count(), GetParam().Want.count()) << GetParam().Text;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Table, ParseDurationOk,
    testing::Values(ParseCase{"0", 0ns}, ParseCase{"-0", 0ns}, ParseCase{"+0", 0ns},
                    ParseCase{"0s", 0ns}, ParseCase{"5s", 5s}, ParseCase{"300s", 5min},
                    ParseCase{"5m", 5min}, ParseCase{"-5s", -5s}, ParseCase{"+5s", 5s},
                    ParseCase{"5.6s", 5600ms}, ParseCase{"5.s", 5s}, ParseCase{".5s", 500ms},
                    ParseCase{"1.004s", 1004ms}, ParseCase{"100.00100s", 100001ms},
                    ParseCase{"1.5h", 90min}, ParseCase{"10ns", 10ns}, ParseCase{"11us", 11us},
                    ParseCase{"12\xC2\xB5s", 12us},  // U+00B5 MICRO SIGN
                    ParseCase{"12\xCE\xBCs", 12us},  // U+03BC GREEK SMALL LETTER MU
                    ParseCase{"13ms", 13ms}, ParseCase{"15m", 15min}, ParseCase{"16h", 16h},
                    ParseCase{"1m30s", 90s}, ParseCase{"3h30m", 210min},
                    ParseCase{"10.5s4m", 250500ms}, ParseCase{"-2m3.4s", -123400ms},
                    ParseCase{"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
                    ParseCase{"0.3333333333333333333h", 20min},
                    ParseCase{"9223372036854775807ns", Duration(kMax)},
                    ParseCase{"9223372036854775.807us", Duration(kMax)},
                    ParseCase{"9223372036s854ms775us807ns", Duration(kMax)},
                    ParseCase{"-9223372036854775808ns", Duration(kMin)},
                    ParseCase{"2562047h", 2562047h}));

class ParseDurationBad : public testing::TestWithParam<const char*> {};

TEST_P(ParseDurationBad, Fails) {
  auto got = ParseDuration(GetParam());
  EXPECT_FALSE(got) << GetParam() << " gave " << (got ? got->count() : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseDurationBad,
                         testing::Values("", "5", "-", "+", "s", ".", "-.", ".s", "+.s", "1d",
                                         "5 s", " 5s", "5s ", "1.5", "5sm", "\x85\x85", "\xff",
                                         "9223372036854775808ns",       // one past the range
                                         "9223372036854775.808us",      // the same, in µs
                                         "9223372036s854ms775us808ns",  // the same, in parts
                                         "-9223372036854775809ns", "2562048h",
                                         "3000000h"));  // about 342 years

TEST(ParseDurationBad, NamesTheTextInQuotes) {
  auto got = ParseDuration("5 parsecs");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("\"5 parsecs\""), std::string::npos)
      << got.error().Message();
}

struct FormatCase {
  Duration D;
  const char* Want;
};

class FormatDuration : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDuration, Writes) { EXPECT_EQ(base::FormatDuration(GetParam().D), GetParam().Want); }

INSTANTIATE_TEST_SUITE_P(
    Table, FormatDuration,
    testing::Values(FormatCase{0ns, "0s"}, FormatCase{1h, "1h0m0s"}, FormatCase{5min, "5m0s"},
                    FormatCase{90s, "1m30s"}, FormatCase{10s, "10s"}, FormatCase{1500ms, "1.5s"},
                    FormatCase{1s, "1s"}, FormatCase{500ms, "500ms"}, FormatCase{2200us, "2.2ms"},
                    FormatCase{1500ns, "1.5\xC2\xB5s"}, FormatCase{1us, "1\xC2\xB5s"},
                    FormatCase{7ns, "7ns"}, FormatCase{-90s, "-1m30s"}, FormatCase{-1ns, "-1ns"},
                    FormatCase{4min + 5s + 1ms, "4m5.001s"},
                    FormatCase{8min + 1ns, "8m0.000000001s"},
                    FormatCase{Duration(kMax), "2562047h47m16.854775807s"},
                    FormatCase{Duration(kMin), "-2562047h47m16.854775808s"}));

TEST(FormatDuration, ParsesBackToTheSameValue) {
  for (Duration d : std::initializer_list<Duration>{0ns, 1ns, 999ns, 1us, 1500us, 1s, 61s, 1h + 1ns,
                                                    Duration(kMax), Duration(kMin), -3h - 7ms}) {
    auto back = ParseDuration(base::FormatDuration(d));
    ASSERT_TRUE(back) << base::FormatDuration(d);
    EXPECT_EQ(back->count(), d.count()) << base::FormatDuration(d);
  }
}

}  // namespace
}  // namespace velandra::base

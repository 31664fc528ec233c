#include "base/quote.h"

#include <gtest/gtest.h>

namespace velandra::base {
namespace {

struct QuoteCase {
  std::string Text;
  std::string Want;  // as the log writes it: bare or quoted
};

class QuoteIfNeeded : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteIfNeeded, WritesTheLogForm) {
  EXPECT_EQ(base::QuoteIfNeeded(GetParam().Text), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(Bare, QuoteIfNeeded,
                         testing::Values(QuoteCase{"eth0", "eth0"},
                                         QuoteCase{"/srv/graficas", "/srv/graficas"},
                                         QuoteCase{"añoñé", "añoñé"}, QuoteCase{"¿qué?", "¿qué?"},
                                         QuoteCase{"a—b", "a—b"}, QuoteCase{"a·b", "a·b"},
                                         QuoteCase{"C:\\dir", "C:\\dir"}, QuoteCase{"\\", "\\"},
                                         QuoteCase{"😀", "😀"}, QuoteCase{"x:y,z", "x:y,z"}));

INSTANTIATE_TEST_SUITE_P(
    Quoted, QuoteIfNeeded,
    testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"velandra iniciado", "\"velandra iniciado\""},
                    QuoteCase{"a=b", "\"a=b\""}, QuoteCase{"di \"hola\"", "\"di \\\"hola\\\"\""},
                    QuoteCase{"a b\\c", "\"a b\\\\c\""}, QuoteCase{"a\nb", "\"a\\nb\""},
                    QuoteCase{"\t\r\a\b\f\v", "\"\\t\\r\\a\\b\\f\\v\""},
                    QuoteCase{"\x01", "\"\\x01\""}, QuoteCase{"\x1b[0m", "\"\\x1b[0m\""},
                    QuoteCase{"\x7f", "\"\\x7f\""},
                    QuoteCase{std::string("a\0b", 3), "\"a\\x00b\""},
                    QuoteCase{"\xff", "\"\\xff\""},                    // invalid byte
                    QuoteCase{"\xc3", "\"\\xc3\""},                    // truncated sequence
                    QuoteCase{"\xc0\x80", "\"\\xc0\\x80\""},           // overlong
                    QuoteCase{"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate
                    QuoteCase{"a\xc2\xa0"
                              "b",
                              "\"a\\u00a0b\""},                        // no-break space
                    QuoteCase{"\xc2\x85", "\"\\u0085\""},              // next line, a C1 control
                    QuoteCase{"\xe2\x80\xa8", "\"\\u2028\""},          // line separator
                    QuoteCase{"\xe2\x80\x8b", "\"\\u200b\""},          // zero-width space (format)
                    QuoteCase{"\xee\x80\x80", "\"\\ue000\""},          // private use
                    QuoteCase{"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},  // noncharacter
                    QuoteCase{"é \xff", "\"é \\xff\""}));

TEST(Quote, AlwaysQuotesEvenBareText) {
  EXPECT_EQ(Quote("5"), "\"5\"");
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("¿año?"), "\"¿año?\"");
}

TEST(FormatList, WritesElementsBetweenBrackets) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"x"}), "[x]");
  EXPECT_EQ(FormatList({"x", "-o", "/tmp"}), "[x -o /tmp]");
}

}  // namespace
TEST(QuoteLabelValue, EscapesWhatTheMetricsFormatsAskAndNothingElse) {
  struct Case {
    std::string In;
    std::string Want;
  };
  const Case cases[] = {
      {"eth0", "\"eth0\""},         {"", "\"\""},          {"a\\b", R"("a\\b")"},
      {"a\"b", R"("a\"b")"},        {"a\nb", R"("a\nb")"}, {"a\tb\r", "\"a\tb\r\""},
      {"\xff", "\"\xEF\xBF\xBD\""}, {"eñe", "\"eñe\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteLabelValue(c.In), c.Want) << c.In;
}

}  // namespace velandra::base

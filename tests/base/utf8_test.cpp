/*
 * Checks DecodeUTF8, ValidUTF8 and IsSpace against fixed expectations. Decoding is driven by a
 * table: each row becomes a test of its own, run through one shared body and listed under the
 * row's name. The other two functions are checked with direct calls.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace velandra::base {
namespace {

struct DecodeCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* Name;
  std::string Text;
  char32_t Code;  // when Size > 0
  size_t Size;    // 0: no character starts the text
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, TakesOnlyWellFormedSequences) {
  const DecodedUTF8 got = DecodeUTF8(GetParam().Text);
  EXPECT_EQ(got.Size, GetParam().Size);
  if (GetParam().Size > 0) {
    EXPECT_EQ(got.Code, GetParam().Code);
  }
}

// Refused rows sit next to accepted ones: ED 9F BF is 0xD7FF, while ED A0 80 would be 0xD800, the
// first surrogate; F4 8F BF BF is 0x10FFFF, while F4 90 80 80 would be 0x110000. E0 9F BF would
// give 0x7FF, which fits in two bytes, so it is overlong.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    testing::Values(DecodeCase{"Empty", "", 0, 0}, DecodeCase{"Ascii", "a\xff", U'a', 1},
                    DecodeCase{"Nul", std::string("\0x", 2), 0, 1},
                    DecodeCase{"TwoBytes", "\xc3\xb1x", U'ñ', 2},
                    DecodeCase{"SmallestTwoBytes", "\xc2\x80", 0x80, 2},
                    DecodeCase{"ThreeBytes", "\xe2\x80\xa8", 0x2028, 3},
                    DecodeCase{"SmallestThreeBytes", "\xe0\xa0\x80", 0x800, 3},
                    DecodeCase{"LastBeforeSurrogates", "\xed\x9f\xbf", 0xD7FF, 3},
                    DecodeCase{"FourBytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
                    DecodeCase{"LargestCodePoint", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
                    DecodeCase{"LoneContinuation", "\x80", 0, 0},
                    DecodeCase{"OverlongTwoBytes", "\xc0\x80", 0, 0},
                    DecodeCase{"OverlongTwoBytesC1", "\xc1\xbf", 0, 0},
                    DecodeCase{"OverlongThreeBytes", "\xe0\x9f\xbf", 0, 0},
                    DecodeCase{"OverlongFourBytes", "\xf0\x8f\xbf\xbf", 0, 0},
                    DecodeCase{"Surrogate", "\xed\xa0\x80", 0, 0},
                    DecodeCase{"AboveLargest", "\xf4\x90\x80\x80", 0, 0},
                    DecodeCase{"LeadAboveF4", "\xf5\x80\x80\x80", 0, 0},
                    DecodeCase{"TruncatedTwo", "\xc3", 0, 0},
                    DecodeCase{"TruncatedThree", "\xe2\x80", 0, 0},
                    DecodeCase{"TruncatedFour", "\xf0\x9f\x98", 0, 0},
                    DecodeCase{"ContinuationMissing", "\xe2\x80x", 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ValidUTF8, ReplacesEachBadByteAndKeepsTheRest) {
  EXPECT_EQ(ValidUTF8(""), "");
  EXPECT_EQ(ValidUTF8("eth0 añ😀"), "eth0 añ😀");
  // The literal is split because a hex escape takes every hex digit after it: joined, the b would
  // become part of the escape.
  EXPECT_EQ(ValidUTF8("a\xff"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated sequence: its lead and its one continuation, each replaced.
  EXPECT_EQ(ValidUTF8("\xe2\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Once ED is refused, A0 and 80 are continuations without a lead, so three replacements come
  // out, not one.
  EXPECT_EQ(ValidUTF8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ValidUTF8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(IsSpace, FollowsTheWhiteSpaceProperty) {
  // 0x2000 and 0x200A are the ends of one run; their outer neighbours 0x1FFF and 0x200B are in the
  // list below.
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0},
                     char32_t{0x1680}, char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028},
                     char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(IsSpace(c)) << static_cast<uint32_t>(c);
  }
  // Zero-width space, byte-order mark and the Mongolian vowel separator are not white space.
  for (char32_t c : {U'a', U'\0', char32_t{0x1F}, char32_t{0x84}, char32_t{0x200B},
                     char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x1FFF}, char32_t{0x3001}}) {
    EXPECT_FALSE(IsSpace(c)) << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace velandra::base

// UTF-8 as every part of the system reads it: the well-formed sequences only
// (no overlong forms, no surrogates, nothing above U+10FFFF), and the Unicode
// White_Space property.
//
//   auto c = base::DecodeUTF8(text);    // c.Size == 0: no character starts here
//   if (c.Size > 0 && base::IsSpace(c.Code)) text.remove_prefix(c.Size);
//   std::string shown = base::ValidUTF8(name);   // bad bytes as U+FFFD
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velandra::base {

// One decoded character: its code point and the length of its sequence.
struct DecodedUTF8 {
  char32_t Code = 0;
  // 1 to 4; 0 when `text` is empty or does not start with a well-formed sequence.
  size_t Size = 0;
};

// The character at the start of `text`.
DecodedUTF8 DecodeUTF8(std::string_view text);

// `text` with every byte that starts no well-formed sequence replaced by
// U+FFFD, one replacement per byte.
std::string ValidUTF8(std::string_view text);

// Whether `c` has the Unicode White_Space property (ASCII blanks included).
bool IsSpace(char32_t c);

}  // namespace velandra::base

#include "collector/trim.h"

#include <cstdint>

namespace velandra::collector {
namespace {

// The Unicode White_Space property; short and stable, so listed here rather
// than pulled from a Unicode library.
bool isSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

uint8_t byteAt(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

bool isContinuation(std::string_view s, size_t i) {
  return i < s.size() && (byteAt(s, i) & 0xC0) == 0x80;
}

// Length of the UTF-8 white-space character starting at `i`, or 0. Only the
// one- to three-byte forms can be white space.
size_t spaceAt(std::string_view s, size_t i) {
  uint8_t b = byteAt(s, i);
  if (b < 0x80) return isSpace(b) ? 1 : 0;
  if ((b & 0xE0) == 0xC0 && isContinuation(s, i + 1)) {
    char32_t c = (char32_t(b & 0x1F) << 6) | (byteAt(s, i + 1) & 0x3F);
    return c >= 0x80 && isSpace(c) ? 2 : 0;
  }
  if ((b & 0xF0) == 0xE0 && isContinuation(s, i + 1) && isContinuation(s, i + 2)) {
    char32_t c = (char32_t(b & 0x0F) << 12) | (char32_t(byteAt(s, i + 1) & 0x3F) << 6) |
                 (byteAt(s, i + 2) & 0x3F);
    return c >= 0x800 && isSpace(c) ? 3 : 0;
  }
  return 0;
}

// Length of the UTF-8 white-space character ending just before `end`, or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (spaceAt(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = spaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t n = spaceBefore(text, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace velandra::collector

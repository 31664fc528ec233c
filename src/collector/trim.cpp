#include "collector/trim.h"

#include "base/utf8.h"

namespace velandra::collector {
namespace {

// Length of the white-space character starting at `i`, or 0.
size_t spaceAt(std::string_view s, size_t i) {
  const base::DecodedUTF8 c = base::DecodeUTF8(s.substr(i));
  return c.Size > 0 && base::IsSpace(c.Code) ? c.Size : 0;
}

// Length of the white-space character ending just before `end`, or 0. Only
// the one- to three-byte forms can be white space.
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

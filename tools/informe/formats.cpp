#include "informe/formats.h"

namespace velandra::informe {
namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t sequence(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t n = sequence(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

base::Status Write(const Report& r, const Calendar& cal, Format f, const Emit& emit) {
  switch (f) {
    case Format::Text:
      return Text(r, cal, emit);
    case Format::JSON:
      return JSON(r, cal, emit);
    case Format::CSV:
      return CSV(r, cal, emit);
    case Format::OpenMetrics:
      return emit(OpenMetrics(r, cal));
  }
  return {};
}

std::string Render(const Report& r, const Calendar& cal, Format f) {
  std::string out;
  (void)Write(r, cal, f, [&](std::string_view piece) -> base::Status {
    out += piece;
    return {};
  });
  return out;
}

}  // namespace velandra::informe

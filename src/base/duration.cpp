#include "base/duration.h"

#include <cstdint>
#include <limits>

#include "base/quote.h"

namespace velandra::base {
namespace {

Error invalid(std::string_view text) { return Error("duración inválida " + Quote(text)); }

// Reads leading decimal digits into `x`; false on overflow past 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (x > (uint64_t{1} << 63) / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > (uint64_t{1} << 63)) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Reads leading digits as a fraction; digits beyond what fits lose precision only.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (overflow) continue;
    if (x > (std::numeric_limits<int64_t>::max() - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > (uint64_t{1} << 63)) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return Fail(invalid(text));
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Fail(invalid(text));
    size_t before = s.size();
    uint64_t whole = 0;
    if (!leadingInt(s, whole)) return Fail(invalid(text));
    bool hadWhole = s.size() != before;
    uint64_t frac = 0;
    double scale = 1;
    bool hadFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t b = s.size();
      leadingFraction(s, frac, scale);
      hadFrac = s.size() != b;
    }
    if (!hadWhole && !hadFrac) return Fail(invalid(text));
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return Fail(Error("falta la unidad en la duración " + Quote(text)));
    uint64_t unit = unitNanos(s.substr(0, u));
    if (unit == 0) return Fail(Error("unidad desconocida en la duración " + Quote(text)));
    s.remove_prefix(u);
    if (whole > (uint64_t{1} << 63) / unit) return Fail(invalid(text));
    uint64_t v = whole * unit;
    if (frac > 0) {
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > (uint64_t{1} << 63)) return Fail(invalid(text));
    }
    total += v;
    if (total > (uint64_t{1} << 63)) return Fail(invalid(text));
  }
  if (negative) return Duration(static_cast<int64_t>(0 - total));
  if (total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Fail(invalid(text));
  }
  return Duration(static_cast<int64_t>(total));
}

namespace {

// Writes v / 10^prec with its fraction, dropping trailing zeros (and the point).
std::string fixedFraction(uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (print) out += "." + frac;
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool negative = n < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      out = fixedFraction(u, 3) + "\xC2\xB5s";
    } else {
      out = fixedFraction(u, 6) + "ms";
    }
  } else {
    std::string seconds = fixedFraction(u % 60'000'000'000, 9) + "s";
    uint64_t minutes = u / 60'000'000'000;
    if (minutes > 0) {
      uint64_t hours = minutes / 60;
      std::string m = std::to_string(minutes % 60) + "m";
      out = (hours > 0 ? std::to_string(hours) + "h" : std::string()) + m + seconds;
    } else {
      out = seconds;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace velandra::base

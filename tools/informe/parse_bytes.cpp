/*
 * Reads an amount such as "1.5TB" by splitting it at the first character that is neither digit nor
 * dot, checking the number's shape and multiplying by the factor of the matching unit.
 */
#include "informe/parse_bytes.h"

#include <strings.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace velandra::informe {
namespace {

struct Unit {
  std::string_view Name;
  double Factor;
};

constexpr std::array<Unit, 11> kAccepted{{
    {"B", 1},
    {"KB", 1e3},
    {"MB", 1e6},
    {"GB", 1e9},
    {"TB", 1e12},
    {"PB", 1e15},
    {"KiB", 1024.0},
    {"MiB", 1024.0 * 1024},
    {"GiB", 1024.0 * 1024 * 1024},
    {"TiB", 1024.0 * 1024 * 1024 * 1024},
    {"PiB", 1024.0 * 1024 * 1024 * 1024 * 1024},
}};

// Sizes are compared first because strncasecmp alone would accept a mere prefix.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<uint64_t> ParseBytes(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  // A bare "500" leaves an empty unit and "500 GB" one that starts with a space; neither matches
  // the table.
  std::string_view number = text.substr(0, i), unit = text.substr(i);
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      number.find('.') != number.rfind('.')) {
    return std::nullopt;
  }
  for (const Unit& u : kAccepted) {
    if (!sameLetters(unit, u.Name)) continue;
    double v = std::strtod(std::string(number).c_str(), nullptr) * u.Factor;
    // 2^64 itself is the first double past the largest 64-bit amount.
    if (!(v >= 1) || v >= 18446744073709551616.0) return std::nullopt;
    // Rounded after the range check: "1.5B" gives 2, but "0.9B" is refused.
    return static_cast<uint64_t>(std::round(v));
  }
  return std::nullopt;
}

}  // namespace velandra::informe

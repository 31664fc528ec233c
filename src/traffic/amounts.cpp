#include "traffic/amounts.h"

#include <charconv>
#include <cmath>
#include <span>

namespace velandra::traffic {
namespace {

const Unit& largestNotAbove(double v, std::span<const Unit> table) {
  const double a = std::fabs(v);
  const Unit* picked = &table.front();
  for (const Unit& u : table) {
    if (u.Factor <= a) picked = &u;
  }
  return *picked;
}

// Chosen before rounding, so 999999 bps is "1000 Kbps"; the base unit never
// takes decimals. to_chars rounds the exact value, halves to even, as
// printf's %.*f does, at a fraction of its cost (a year of days formats
// thousands of amounts).
std::string threeDigits(double v, std::span<const Unit> table) {
  const Unit& u = largestNotAbove(v, table);
  const double x = v / u.Factor;
  int decimals = 2;
  if (u.Factor == 1 || x >= 100) {
    decimals = 0;
  } else if (x >= 10) {
    decimals = 1;
  }
  char buf[512];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  std::string s(buf, ec == std::errc() ? end : buf);
  s.append(" ").append(u.Name);
  return s;
}

}  // namespace

Unit PickUnit(double v) { return largestNotAbove(v, kUnits); }

std::string FormatBPS(double v) { return threeDigits(v, kUnits); }

std::string FormatBytes(double bytes) { return threeDigits(bytes, kByteUnits); }

}  // namespace velandra::traffic

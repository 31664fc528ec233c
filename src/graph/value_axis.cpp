#include "graph/value_axis.h"

#include <cmath>
#include <cstdio>

namespace velandra::graph {

namespace {

// printf's %.*f: exact decimal rounding, halves to even.
std::string fixed(double x, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// 2.50 -> 2.5, 1.0 -> 1; a number without a point keeps its zeros (10).
std::string stripZeros(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Decimals enough to tell the grid lines apart, at most three.
int axisDecimals(double step) {
  int d = 0;
  for (double t = step; t < 1 && d < 3; t *= 10) ++d;
  if (d == 0 && std::fabs(step - std::round(step)) > 1e-9) d = 1;
  return d;
}

}  // namespace

AxisScale NiceScale(double max) {
  constexpr AxisScale kFallback{1000, 250};
  if (!(max > 0) || std::isinf(max)) return kFallback;

  const double raw = max * 0.25;
  const double mag = std::pow(10, std::floor(std::log10(raw)));
  double step = 10 * mag;
  for (double m : {1.0, 2.0, 2.5, 5.0}) {
    if (m * mag >= raw) {
      step = m * mag;
      break;
    }
  }
  double top = std::ceil(max / step - 1e-9) * step;
  if (max > top) top += step;
  // Near the largest double the top can overflow; an infinite axis would
  // leave its grid without an end.
  if (!std::isfinite(top) || !(step > 0)) return kFallback;
  return AxisScale{top, step};
}

std::string FormatAxis(double v, traffic::Unit u, double step) {
  const double x = v / u.Factor;
  const double s = step / u.Factor;
  std::string label = stripZeros(fixed(x, axisDecimals(s)));
  label.append(" ").append(u.Name);
  return label;
}

}  // namespace velandra::graph

// Rates in bits per second with decimal units, and the value axis.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velandra::graph {

struct Unit {
  // Bits per second in one unit.
  double Factor;
  std::string_view Name;
};

// Ascending. Nothing above Gbps: 1000 Gbps and more still print in Gbps.
inline constexpr std::array<Unit, 4> units{{
    {1, "bps"},
    {1e3, "Kbps"},
    {1e6, "Mbps"},
    {1e9, "Gbps"},
}};

// The largest unit not above |v|; "bps" below 1, for zero and for NaN.
Unit pickUnit(double v);

// "999 bps", "1.50 Kbps", "12.3 Kbps", "123 Kbps".
std::string FormatBPS(double v);

struct AxisScale {
  double Top;
  double Step;
};

// The value axis top and grid step for the highest plotted rate: three or
// four intervals of 1, 2, 2.5 or 5 times a power of ten. Top 1000, step 250
// when there is nothing positive and finite to show.
AxisScale niceScale(double max);

// The label of grid line v on an axis in unit u with the given step:
// "0.5 Kbps", "10 Mbps".
std::string formatAxis(double v, Unit u, double step);

}  // namespace velandra::graph

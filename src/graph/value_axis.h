// The value axis of a graph: its top, its grid step and their labels, in the
// rate units of traffic/amounts.h.
#pragma once

#include <string>

#include "traffic/amounts.h"

namespace velandra::graph {

struct AxisScale {
  double Top;
  double Step;
};

// The value axis top and grid step for the highest plotted rate: three or
// four intervals of 1, 2, 2.5 or 5 times a power of ten. Top 1000, step 250
// when there is nothing positive and finite to show.
AxisScale NiceScale(double max);

// The label of grid line v on an axis in unit u with the given step:
// "0.5 Kbps", "10 Mbps".
std::string FormatAxis(double v, traffic::Unit u, double step);

}  // namespace velandra::graph

#include "graph/layout.h"

#include <algorithm>
#include <cmath>

namespace velandra::graph {

layout newLayout(int width, int height) {
  layout l;
  l.W = width;
  l.H = height;
  l.plotMin = {92, 40};
  l.plotMax = {width - 24, height - 122};
  l.zeroRow = height - 122;
  l.topRow = 40;
  l.plotWidth = width - 116;
  l.plotHeight = height - 162;
  l.titleBaseline = 26;
  l.valueLabelRight = 86;
  l.timeLabelBaseline = height - 106;
  l.noDataBaseline = 40 + (height - 162) / 2;
  l.legendRXBaseline = height - 80;
  l.legendTXBaseline = height - 58;
  l.footerBaseline = height - 34;
  l.absentBaseline = height - 14;
  return l;
}

int layout::yOf(double v, double top) const {
  double offset = std::round(v / top * plotHeight);  // halves away from zero
  // NaN (a broken rate or a zero top) sits on the zero row like no traffic.
  if (std::isnan(offset)) offset = 0;
  double y =
      std::clamp(zeroRow - offset, static_cast<double>(topRow), static_cast<double>(zeroRow));
  return static_cast<int>(y);
}

int layout::xOf(base::Time t, base::Time start, base::Duration length) const {
  if (length.count() <= 0) return plotMin.X;
  double share = static_cast<double>((t - start).count()) / static_cast<double>(length.count());
  double x = plotMin.X + std::round(share * plotWidth);
  // Far-off instants are clamped only to stay representable; callers test the range.
  return static_cast<int>(std::clamp(x, -1e6, 1e6));
}

}  // namespace velandra::graph

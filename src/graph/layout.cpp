#include "graph/layout.h"

#include <algorithm>
#include <cmath>

namespace velandra::graph {

Layout NewLayout(int width, int height) {
  Layout l;
  l.W = width;
  l.H = height;
  l.PlotMin = {92, 40};
  l.PlotMax = {width - 24, height - 122};
  l.ZeroRow = height - 122;
  l.TopRow = 40;
  l.PlotWidth = width - 116;
  l.PlotHeight = height - 162;
  l.TitleBaseline = 26;
  l.ValueLabelRight = 86;
  l.TimeLabelBaseline = height - 106;
  l.NoDataBaseline = 40 + (height - 162) / 2;
  l.LegendRXBaseline = height - 80;
  l.LegendTXBaseline = height - 58;
  l.FooterBaseline = height - 34;
  l.AbsentBaseline = height - 14;
  return l;
}

int Layout::YOf(double v, double top) const {
  double offset = std::round(v / top * PlotHeight);  // halves away from zero
  // NaN (a broken rate or a zero top) sits on the zero row like no traffic.
  if (std::isnan(offset)) offset = 0;
  double y =
      std::clamp(ZeroRow - offset, static_cast<double>(TopRow), static_cast<double>(ZeroRow));
  return static_cast<int>(y);
}

int Layout::XOf(base::Time t, base::Time start, base::Duration length) const {
  if (length.count() <= 0) return PlotMin.X;
  double share = static_cast<double>((t - start).count()) / static_cast<double>(length.count());
  double x = PlotMin.X + std::round(share * PlotWidth);
  // Far-off instants are clamped only to stay representable; callers test the range.
  return static_cast<int>(std::clamp(x, -1e6, 1e6));
}

}  // namespace velandra::graph

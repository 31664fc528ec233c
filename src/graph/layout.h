// The geometry and colours of a graph image.
#pragma once

#include "base/time.h"
#include "graph/image.h"

namespace velandra::graph {

inline constexpr Color kColBackground{250, 250, 247, 255};  // whole image
inline constexpr Color kColPlot{255, 255, 255, 255};        // plot area
inline constexpr Color kColGrid{227, 227, 227, 255};        // value grid, minor ticks
inline constexpr Color kColMajor{196, 196, 196, 255};       // major ticks
inline constexpr Color kColFrame{128, 128, 128, 255};       // plot frame
inline constexpr Color kColText{32, 32, 32, 255};           // title, axis labels, legend
inline constexpr Color kColMuted{102, 102, 102, 255};       // update time, no-data, footer
inline constexpr Color kColWarn{176, 64, 0, 255};           // absent interface, stale sample
inline constexpr Color kColRXFill{142, 219, 142, 255};      // RX area and swatch
inline constexpr Color kColRXLine{0, 138, 0, 255};          // RX line, swatch top edge
inline constexpr Color kColTXLine{0, 64, 224, 255};         // TX line and swatch

// Where everything goes in a W × H image. Rows and columns are pixels; the
// *Baseline fields are text baselines.
struct Layout {
  int W = 0;
  int H = 0;
  // The plot rectangle, max excluded: its interior is x 92 to W − 25, y 40 to H − 123.
  Point PlotMin;
  Point PlotMax;
  // Row of value 0 (the frame's bottom row) and of the axis top.
  int ZeroRow = 0;
  int TopRow = 0;
  // Pixels per full window and per full axis.
  int PlotWidth = 0;
  int PlotHeight = 0;

  int TitleBaseline = 0;
  int ValueLabelRight = 0;
  int TimeLabelBaseline = 0;
  int NoDataBaseline = 0;
  int LegendRXBaseline = 0;
  int LegendTXBaseline = 0;
  int FooterBaseline = 0;
  int AbsentBaseline = 0;

  // The row of rate v on an axis from 0 to top, clamped to the plot.
  int YOf(double v, double top) const;
  // The column of instant t in the window of `length` that starts at start.
  int XOf(base::Time t, base::Time start, base::Duration length) const;
};

Layout NewLayout(int width, int height);

}  // namespace velandra::graph

// The three graph views, each drawing one aggregate level over a fixed span,
// and the window that asks the store for a view's buckets.
//
//   for (const traffic::View& view : traffic::Views()) draw(view.Suffix, series[view.Level]);
//   store.ReadSeries(ctx, wall, traffic::ViewWindows(), iface);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"

namespace velandra::traffic {

// How a view's time axis is marked: a tick an hour, a day or a month, each
// with the labels that suit it.
enum class TickStyle { Hours, Days, Months };

// A view is one row of the table below: a new view is a new row, with no
// other place to teach it to.
struct View {
  // The view's key: the end of its image file names.
  std::string Suffix;
  // Shown on the graph after the interface name.
  std::string Title;
  // The span drawn, ending at the rendering pass's instant.
  base::Duration Length{};
  // Bucket width in seconds of the aggregate level drawn.
  int64_t Level = 0;
  // Names that bucket width on the graph.
  std::string Resolution;
  TickStyle Ticks = TickStyle::Months;
  // The view's key in the earlier English image names ("day" for
  // "eth0-day.png"), still answered by the web view; empty for a view that
  // never had one.
  std::string LegacySuffix;

  bool operator==(const View&) const = default;
};

inline constexpr size_t kViewCount = 3;

// The size of every graph image, in pixels.
inline constexpr int kGraphWidth = 1200;
inline constexpr int kGraphHeight = 450;

// "dia", "mes" and "anual", always in this order. Fixed at build time.
const std::array<View, kViewCount>& Views();

// One level and time span whose buckets are read for a view.
struct Window {
  // Bucket length in seconds: 60, 1800 or 21600.
  int64_t Level = 0;
  // How far back from the instant read the buckets are wanted.
  base::Duration Length{};

  bool operator==(const Window&) const = default;
};

// One window per view, in the order of the view table.
std::vector<Window> ViewWindows();

}  // namespace velandra::traffic

// The three graph views, each drawing one aggregate level over a fixed span,
// and the window that asks the store for a view's buckets.
//
//   for (const traffic::View& view : traffic::Views()) draw(view.Suffix, series[view.Level]);
//   auto ifaces = store.Snapshot(ctx, wall, present, traffic::ViewWindows());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"

namespace velandra::traffic {

struct View {
  // The view's key: the end of its image file names and the choice of time axis.
  std::string Suffix;
  // Shown on the graph after the interface name.
  std::string Title;
  // The span drawn, ending at the rendering pass's instant.
  base::Duration Length{};
  // Bucket width in seconds of the aggregate level drawn.
  int64_t Level = 0;
  // Names that bucket width on the graph.
  std::string Resolution;

  bool operator==(const View&) const = default;
};

inline constexpr size_t kViewCount = 3;

// "dia", "mes" and "anual", always in this order. Fixed at build time.
const std::array<View, kViewCount>& Views();

// One level and time span asked of a snapshot.
struct Window {
  // Bucket length in seconds: 60, 1800 or 21600.
  int64_t Level = 0;
  // How far back from the snapshot time the buckets are wanted.
  base::Duration Length{};

  bool operator==(const Window&) const = default;
};

// One window per view, in the order of the view table.
std::vector<Window> ViewWindows();

}  // namespace velandra::traffic

// The three graph views and the names of their image files.
//
// Both the renderer and the service read this table: the service to ask the
// store for the right buckets and to name, list and remove images, the
// renderer to title the graph and choose its time axis.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"

namespace velandra::graph {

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

// "dia", "mes" and "anual", always in this order. Fixed at build time.
const std::array<View, 3>& Views();

// FileBase "-" Suffix ".png", without a directory: "eth0-dia.png".
std::string ImageFileName(std::string_view file_base, const View& view);

}  // namespace velandra::graph

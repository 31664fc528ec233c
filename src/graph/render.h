// One interface's graph for one view, drawn as an RGBA image.
//
//   graph::RenderInput in{.Name = "eth0", .Present = true, .View = view, .Now = now,
//                         .Buckets = series[view.Level], .StaleAfter = 35s};
//   base::Result<graph::Image> img = graph::Render(in);
//   if (img) status = graph::EncodePNG(*img, sink);
//
// A thread that draws many graphs keeps its own faces and image instead:
//
//   auto faces = graph::Faces::Make();
//   graph::Image img;
//   for (...) { graph::Render(std::move(in), **faces, img); ... }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "graph/fonts.h"
#include "graph/image.h"
#include "traffic/bucket.h"
#include "traffic/view.h"

namespace velandra::base {
class TimeZone;
}

namespace velandra::graph {

struct RenderInput {
  // Shown in the title.
  std::string Name;
  // The interface exists now; when false a warning line says it is gone.
  bool Present = false;
  // When the interface was last seen; none when never.
  std::optional<base::Time> LastSeen;
  traffic::View View;
  // End of the window and the update time shown.
  base::Time Now{};
  // Zone of every time shown; nullptr means the host's local zone.
  const base::TimeZone* Loc = nullptr;
  // The buckets at View.Level, ascending by start.
  std::vector<traffic::Bucket> Buckets;
  std::optional<traffic::Last> LastRX;
  std::optional<traffic::Last> LastTX;
  // A latest sample older than this is shown as stale.
  base::Duration StaleAfter{};
  // 0 means 1200 × 450.
  int Width = 0;
  int Height = 0;
};

// Draws the whole graph. Fails only when the fonts cannot be loaded
// ("cargando fuentes: ..."), and then draws nothing. Safe from any thread:
// the process-wide faces it uses are drawn with one graph at a time.
base::Result<Image> Render(RenderInput in);

// Draws the whole graph into img with faces that the calling thread owns, and
// takes no lock. img is resized when its size differs; every pixel is drawn,
// so an image kept from the previous call needs no clearing and the result is
// the same as Render(in)'s.
void Render(RenderInput in, Faces& faces, Image& img);

}  // namespace velandra::graph

// One legend row of a graph: swatch, name, the window's statistics and the
// latest sample of one direction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph/fonts.h"
#include "graph/image.h"
#include "graph/render.h"
#include "graph/stats.h"
#include "traffic/bucket.h"

namespace velandra::graph {

// Draws the row with its baseline at y. area picks the RX swatch (a filled
// block) over the TX one (a bar). in supplies Now, Loc (already resolved) and
// StaleAfter; resolution names the bucket width in "Máx. (prom. ...)".
void LegendRow(Image& img, Faces& f, int x, int y, std::string_view label, bool area,
               const DirStats& dir, const std::optional<traffic::Last>& last, const RenderInput& in,
               std::string_view resolution);

// The text of the latest sample, and whether it is stale (missing counts as stale):
// "Último: 1.50 Mbps (04/03 15:04:05)" or "Último: sin datos recientes".
struct LatestLine {
  std::string Text;
  bool Stale = false;
};
LatestLine LatestText(const std::optional<traffic::Last>& last, const RenderInput& in);

}  // namespace velandra::graph

#include "graph/legend.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "base/zone.h"
#include "graph/draw.h"
#include "graph/layout.h"
#include "graph/time_axis.h"
#include "traffic/amounts.h"

namespace velandra::graph {

namespace {

// "04/03 15:04:05": day/month and the time of day in loc (UTC when null).
std::string sampleTime(base::Time t, const base::TimeZone* loc) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  if (loc == nullptr) return date::format("%d/%m %H:%M:%S", secs);
  return date::format("%d/%m %H:%M:%S", loc->ToLocal(secs));
}

void swatch(Image& img, int x, int y, bool area) {
  if (area) {
    Fill(img, {x, y - 10}, {x + 22, y + 1}, kColRXFill);
    Hline(img, x, x + 22, y - 10, kColRXLine);
  } else {
    Fill(img, {x, y - 6}, {x + 22, y - 3}, kColTXLine);
  }
}

}  // namespace

LatestLine LatestText(const std::optional<traffic::Last>& last, const RenderInput& in) {
  if (!last) return {"Último: sin datos recientes", true};
  base::Duration age = in.Now - last->End;
  LatestLine out;
  out.Text =
      fmt::format("Último: {} ({})", traffic::FormatBPS(last->BPS), sampleTime(last->End, in.Loc));
  out.Stale = age > in.StaleAfter;
  if (out.Stale) out.Text += " desactualizado, hace " + HumanAge(age);
  return out;
}

void LegendRow(Image& img, Faces& f, int x, int y, std::string_view label, bool area,
               const DirStats& dir, const std::optional<traffic::Last>& last, const RenderInput& in,
               std::string_view resolution) {
  swatch(img, x, y, area);
  Text(img, f.Normal, x + 30, y, label, kColText);

  auto rate = [&](double r) { return dir.OK ? traffic::FormatBPS(r) : std::string("sin datos"); };
  const std::array<std::string, 3> stats{
      "Promedio: " + rate(dir.Avg),
      fmt::format("Máx. (prom. {}): {}", resolution, rate(dir.MaxAvg)),
      "Pico de muestra: " + rate(dir.Peak),
  };
  int off = 0;
  for (const std::string& s : stats) {
    Text(img, f.Normal, x + 140 + off, y, s, kColText);
    // Columns at least 190 pixels apart line the two rows up for short texts.
    off += std::max(Measure(f.Normal, s) + 18, 190);
  }

  LatestLine latest = LatestText(last, in);
  Text(img, f.Normal, x + 140 + off, y, latest.Text, latest.Stale ? kColWarn : kColText);
}

}  // namespace velandra::graph

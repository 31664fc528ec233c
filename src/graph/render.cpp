#include "graph/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "graph/columns.h"
#include "graph/draw.h"
#include "graph/fonts.h"
#include "graph/layout.h"
#include "graph/legend.h"
#include "graph/time_axis.h"
#include "graph/units.h"

namespace velandra::graph {

namespace {

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 450;

// One scale for both directions: the highest drawable rate of either.
double highestRate(const std::vector<Column>& columns) {
  double max = 0;
  for (const Column& c : columns) {
    if (c.RXOK) max = std::max(max, c.RX);
    if (c.TXOK) max = std::max(max, c.TX);
  }
  return max;
}

bool anyDrawable(const std::vector<Column>& columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const Column& c) { return c.RXOK || c.TXOK; });
}

void drawValueGrid(Image& img, Faces& f, const layout& l, AxisScale scale) {
  unit u = pickUnit(scale.top);
  // niceScale gives three or four intervals; the bound only guards against a broken step.
  for (int i = 0; i <= 100; ++i) {
    // Multiples rather than a running sum keep the last line on the top.
    double v = i * scale.step;
    if (!(v <= scale.top + scale.step / 1000)) break;
    int y = l.yOf(v, scale.top);
    if (v > 0) hline(img, l.plotMin.X, l.plotMax.X, y, colGrid);
    std::string label = formatAxis(v, u, scale.step);
    text(img, f.small, l.valueLabelRight - measure(f.small, label), y + 4, label, colText);
  }
}

void drawTimeGrid(Image& img, Faces& f, const layout& l, const RenderInput& in, base::Time start) {
  int lastRight = -1000;
  for (const tick& t : ticks(in.View, in.Loc, start, in.Now)) {
    int x = l.xOf(t.t, start, in.View.Length);
    if (!(l.plotMin.X < x && x < l.plotMax.X)) continue;
    vline(img, x, l.topRow, l.zeroRow, t.major ? colMajor : colGrid);
    if (t.label.empty()) continue;
    int w = measure(f.small, t.label);
    int left = x - w / 2;
    // A label that would crowd the previous one or reach the margin is left out.
    if (lastRight + 6 < left && left + w < l.W - 2) {
      text(img, f.small, left, l.timeLabelBaseline, t.label, colText);
      lastRight = left + w;
    }
  }
}

void drawRX(Image& img, const layout& l, const std::vector<Column>& columns, double top) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].RXOK) continue;
    int x = l.plotMin.X + static_cast<int>(i);
    int y = l.yOf(columns[i].RX, top);
    if (y < l.zeroRow) vline(img, x, y, l.zeroRow - 1, colRXFill);
    if (i > 0 && columns[i - 1].RXOK) {
      int yp = l.yOf(columns[i - 1].RX, top);
      vline(img, x, std::min(y, yp), std::max(y, yp), colRXLine);
    }
    if (img.contains(x, y)) img.set(x, y, colRXLine);
  }
}

void drawTX(Image& img, const layout& l, const std::vector<Column>& columns, double top) {
  for (size_t j = 0; j < columns.size(); ++j) {
    if (!columns[j].TXOK) continue;
    int x = l.plotMin.X + static_cast<int>(j);
    int y = l.yOf(columns[j].TX, top);
    int a = y;
    int b = y;
    if (j > 0 && columns[j - 1].TXOK) {
      int yp = l.yOf(columns[j - 1].TX, top);
      a = std::min(y, yp);
      b = std::max(y, yp);
    }
    // Two pixels thick where flat, so the line stays visible over the RX area.
    vline(img, x, a - 1, b, colTXLine);
  }
}

void drawNoData(Image& img, Faces& f, const layout& l) {
  const std::string_view msg = "Sin datos suficientes en este período";
  int w = measure(f.title, msg);
  text(img, f.title, l.plotMin.X + (l.plotWidth - w) / 2, l.noDataBaseline, msg, colMuted);
}

void drawHeader(Image& img, Faces& f, const layout& l, const RenderInput& in) {
  text(img, f.title, l.plotMin.X, l.titleBaseline, fmt::format("{} — {}", in.Name, in.View.Title),
       colText);
  std::string updated = "Actualizado: " + formatLocal(in.Now, in.Loc);
  text(img, f.normal, l.plotMax.X - measure(f.normal, updated), l.titleBaseline, updated, colMuted);
}

void drawFooter(Image& img, Faces& f, const layout& l, const RenderInput& in, const Stats& s) {
  std::string footer = fmt::format(
      "Resolución {} · Cobertura RX {:.1f}% · TX {:.1f}% · Los espacios en blanco son períodos "
      "sin observaciones · Unidades decimales (1 Kbps = 1000 bps)",
      in.View.Resolution, s.RX.Coverage * 100, s.TX.Coverage * 100);
  text(img, f.small, l.plotMin.X, l.footerBaseline, footer, colMuted);
}

void drawAbsent(Image& img, Faces& f, const layout& l, const RenderInput& in) {
  std::string line = "Interfaz no presente actualmente";
  if (in.LastSeen) line += " (vista por última vez " + formatLocal(*in.LastSeen, in.Loc) + ")";
  text(img, f.small, l.plotMin.X, l.absentBaseline, line, colWarn);
}

}  // namespace

base::Result<Image> Render(RenderInput in) {
  std::lock_guard hold(renderLock);
  base::Result<Faces*> loaded = loadFaces();
  if (!loaded) return base::Fail(base::Wrap("cargando fuentes", loaded.error()));
  Image img;
  Render(std::move(in), **loaded, img);
  return img;
}

void Render(RenderInput in, Faces& f, Image& img) {
  if (in.Width == 0) in.Width = kDefaultWidth;
  if (in.Height == 0) in.Height = kDefaultHeight;
  if (in.Loc == nullptr) in.Loc = localZone();
  const layout l = newLayout(in.Width, in.Height);
  img.Reset(l.W, l.H);

  fill(img, {0, 0}, {l.W, l.H}, colBackground);
  fill(img, l.plotMin, l.plotMax, colPlot);

  const traffic::View& view = in.View;
  const base::Time start = in.Now - view.Length;
  std::vector<Column> columns = Columns(in.Buckets, view.Level, in.Now, view.Length, l.plotWidth);
  Stats stats = ComputeStats(in.Buckets, view.Level, in.Now, view.Length);
  AxisScale scale = niceScale(highestRate(columns));

  drawValueGrid(img, f, l, scale);
  drawTimeGrid(img, f, l, in, start);
  drawRX(img, l, columns, scale.top);
  drawTX(img, l, columns, scale.top);
  rect(img, l.plotMin.X - 1, l.plotMin.Y - 1, l.plotMax.X, l.plotMax.Y, colFrame);
  if (!anyDrawable(columns)) drawNoData(img, f, l);

  drawHeader(img, f, l, in);
  legendRow(img, f, l.plotMin.X, l.legendRXBaseline, "RX (entrada)", true, stats.RX, in.LastRX, in,
            view.Resolution);
  legendRow(img, f, l.plotMin.X, l.legendTXBaseline, "TX (salida)", false, stats.TX, in.LastTX, in,
            view.Resolution);
  drawFooter(img, f, l, in, stats);
  if (!in.Present) drawAbsent(img, f, l, in);
}

}  // namespace velandra::graph

#include "graph/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "graph/columns.h"
#include "graph/draw.h"
#include "graph/fonts.h"
#include "graph/layout.h"
#include "graph/legend.h"
#include "graph/stats.h"
#include "graph/time_axis.h"
#include "graph/value_axis.h"

namespace velandra::graph {

namespace {

constexpr int kDefaultWidth = traffic::kGraphWidth;
constexpr int kDefaultHeight = traffic::kGraphHeight;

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

void drawValueGrid(Image& img, Faces& f, const Layout& l, AxisScale scale) {
  traffic::Unit u = traffic::PickUnit(scale.Top);
  // NiceScale gives three or four intervals; the bound only guards against a broken step.
  for (int i = 0; i <= 100; ++i) {
    // Multiples rather than a running sum keep the last line on the top.
    double v = i * scale.Step;
    if (!(v <= scale.Top + scale.Step / 1000)) break;
    int y = l.YOf(v, scale.Top);
    if (v > 0) Hline(img, l.PlotMin.X, l.PlotMax.X, y, kColGrid);
    std::string label = FormatAxis(v, u, scale.Step);
    Text(img, f.Small, l.ValueLabelRight - Measure(f.Small, label), y + 4, label, kColText);
  }
}

void drawTimeGrid(Image& img, Faces& f, const Layout& l, const RenderInput& in, base::Time start) {
  int lastRight = -1000;
  for (const Tick& t : Ticks(in.View, in.Loc, start, in.Now)) {
    int x = l.XOf(t.T, start, in.View.Length);
    if (!(l.PlotMin.X < x && x < l.PlotMax.X)) continue;
    Vline(img, x, l.TopRow, l.ZeroRow, t.Major ? kColMajor : kColGrid);
    if (t.Label.empty()) continue;
    int w = Measure(f.Small, t.Label);
    int left = x - w / 2;
    // A label that would crowd the previous one or reach the margin is left out.
    if (lastRight + 6 < left && left + w < l.W - 2) {
      Text(img, f.Small, left, l.TimeLabelBaseline, t.Label, kColText);
      lastRight = left + w;
    }
  }
}

void drawRX(Image& img, const Layout& l, const std::vector<Column>& columns, double top) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].RXOK) continue;
    int x = l.PlotMin.X + static_cast<int>(i);
    int y = l.YOf(columns[i].RX, top);
    if (y < l.ZeroRow) Vline(img, x, y, l.ZeroRow - 1, kColRXFill);
    if (i > 0 && columns[i - 1].RXOK) {
      int yp = l.YOf(columns[i - 1].RX, top);
      Vline(img, x, std::min(y, yp), std::max(y, yp), kColRXLine);
    }
    if (img.Contains(x, y)) img.Set(x, y, kColRXLine);
  }
}

void drawTX(Image& img, const Layout& l, const std::vector<Column>& columns, double top) {
  for (size_t j = 0; j < columns.size(); ++j) {
    if (!columns[j].TXOK) continue;
    int x = l.PlotMin.X + static_cast<int>(j);
    int y = l.YOf(columns[j].TX, top);
    int a = y;
    int b = y;
    if (j > 0 && columns[j - 1].TXOK) {
      int yp = l.YOf(columns[j - 1].TX, top);
      a = std::min(y, yp);
      b = std::max(y, yp);
    }
    // Two pixels thick where flat, so the line stays visible over the RX area.
    Vline(img, x, a - 1, b, kColTXLine);
  }
}

void drawNoData(Image& img, Faces& f, const Layout& l) {
  const std::string_view msg = "Sin datos suficientes en este período";
  int w = Measure(f.Title, msg);
  Text(img, f.Title, l.PlotMin.X + (l.PlotWidth - w) / 2, l.NoDataBaseline, msg, kColMuted);
}

void drawHeader(Image& img, Faces& f, const Layout& l, const RenderInput& in) {
  Text(img, f.Title, l.PlotMin.X, l.TitleBaseline, fmt::format("{} — {}", in.Name, in.View.Title),
       kColText);
  std::string updated = "Actualizado: " + FormatLocal(in.Now, in.Loc);
  Text(img, f.Normal, l.PlotMax.X - Measure(f.Normal, updated), l.TitleBaseline, updated,
       kColMuted);
}

void drawFooter(Image& img, Faces& f, const Layout& l, const RenderInput& in, const Stats& s) {
  std::string footer = fmt::format(
      "Resolución {} · Cobertura RX {:.1f}% · TX {:.1f}% · Los espacios en blanco son períodos "
      "sin observaciones · Unidades decimales (1 Kbps = 1000 bps)",
      in.View.Resolution, s.RX.Coverage * 100, s.TX.Coverage * 100);
  Text(img, f.Small, l.PlotMin.X, l.FooterBaseline, footer, kColMuted);
}

void drawAbsent(Image& img, Faces& f, const Layout& l, const RenderInput& in) {
  std::string line = "Interfaz no presente actualmente";
  if (in.LastSeen) line += " (vista por última vez " + FormatLocal(*in.LastSeen, in.Loc) + ")";
  Text(img, f.Small, l.PlotMin.X, l.AbsentBaseline, line, kColWarn);
}

}  // namespace

base::Result<Image> Render(RenderInput in) {
  base::Result<BorrowedFaces> faces = BorrowFaces();
  if (!faces) return base::Fail(base::Wrap("cargando fuentes", faces.error()));
  Image img;
  Render(std::move(in), **faces, img);
  return img;
}

void Render(RenderInput in, Faces& f, Image& img) {
  if (in.Width == 0) in.Width = kDefaultWidth;
  if (in.Height == 0) in.Height = kDefaultHeight;
  if (in.Loc == nullptr) in.Loc = LocalZone();
  const Layout l = NewLayout(in.Width, in.Height);
  img.Reset(l.W, l.H);

  Fill(img, {0, 0}, {l.W, l.H}, kColBackground);
  Fill(img, l.PlotMin, l.PlotMax, kColPlot);

  const traffic::View& view = in.View;
  const base::Time start = in.Now - view.Length;
  std::vector<Column> columns = Columns(in.Buckets, view.Level, in.Now, view.Length, l.PlotWidth);
  Stats stats = ComputeStats(in.Buckets, view.Level, in.Now, view.Length);
  AxisScale scale = NiceScale(highestRate(columns));

  drawValueGrid(img, f, l, scale);
  drawTimeGrid(img, f, l, in, start);
  drawRX(img, l, columns, scale.Top);
  drawTX(img, l, columns, scale.Top);
  Rect(img, l.PlotMin.X - 1, l.PlotMin.Y - 1, l.PlotMax.X, l.PlotMax.Y, kColFrame);
  if (!anyDrawable(columns)) drawNoData(img, f, l);

  drawHeader(img, f, l, in);
  LegendRow(img, f, l.PlotMin.X, l.LegendRXBaseline, "RX (entrada)", true, stats.RX, in.LastRX, in,
            view.Resolution);
  LegendRow(img, f, l.PlotMin.X, l.LegendTXBaseline, "TX (salida)", false, stats.TX, in.LastTX, in,
            view.Resolution);
  drawFooter(img, f, l, in, stats);
  if (!in.Present) drawAbsent(img, f, l, in);
}

}  // namespace velandra::graph

#include "graph/render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/zone.h"
#include "graph/layout.h"
#include "graph/legend.h"
#include "graph/time_axis.h"
#include "traffic/view.h"

namespace velandra::graph {
namespace {

using namespace std::chrono_literals;
using traffic::View;
using traffic::Views;

const base::TimeZone* utc() { return base::LocateZone("UTC"); }

// 2025-03-04 15:04:05 UTC
const base::Time kNow = base::FromUnixSeconds(1741100645);

const View& dailyView() { return Views()[0]; }

// Fully observed buckets of `view` over its whole window, at constant rates.
std::vector<traffic::Bucket> steadyBuckets(const View& view, double rxBPS, double txBPS) {
  std::vector<traffic::Bucket> out;
  const int64_t level = view.Level;
  const int64_t first = (base::UnixSeconds(kNow - view.Length) / level - 1) * level;
  for (int64_t s = first; s <= base::UnixSeconds(kNow); s += level) {
    double secs = static_cast<double>(level);
    out.push_back(
        {{rxBPS * secs / 8, txBPS * secs / 8, secs, secs, rxBPS, txBPS}, base::FromUnixSeconds(s)});
  }
  return out;
}

RenderInput input(std::vector<traffic::Bucket> buckets) {
  RenderInput in;
  in.Name = "eth0";
  in.Present = true;
  in.View = dailyView();
  in.Now = kNow;
  in.Loc = utc();
  in.Buckets = std::move(buckets);
  in.LastRX = traffic::Last{kNow - 5s, 750000};
  in.LastTX = traffic::Last{kNow - 5s, 200000};
  in.StaleAfter = 35s;
  return in;
}

Image render(const RenderInput& in) {
  auto img = Render(in);
  EXPECT_TRUE(img.has_value()) << img.error().Message();
  return img ? std::move(*img) : Image();
}

// How many pixels of colour c lie in the rectangle from (x0, y0) to (x1, y1), both included.
int count(const Image& img, Color c, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) n += img.At(x, y) == c;
  }
  return n;
}

// Anti-aliased text reaches its exact colour only where a glyph covers a whole
// pixel, so texts are found by their hue: warnings are orange (red well above
// blue), the muted texts a grey darker than any grid line.
bool warnInk(Color c) { return c.R - c.B > 60; }
bool mutedInk(Color c) { return c.R == c.G && c.G == c.B && c.R < 180 && c.R > 60; }

int countWhere(const Image& img, bool (*is)(Color), int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) n += is(img.At(x, y));
  }
  return n;
}

// A column of the plot that no time line crosses in the daily view at kNow
// (hour lines fall every 45.17 columns from x = 134, so near 585 and 631).
constexpr int kQuietX = 600;

TEST(RenderTest, DrawsTheDefaultSizeImage) {
  Image img = render(input({}));
  EXPECT_EQ(img.Width(), 1200);
  EXPECT_EQ(img.Height(), 450);
}

TEST(RenderTest, BackgroundPlotAndFrame) {
  Image img = render(input({}));
  EXPECT_EQ(img.At(2, 2), kColBackground);
  EXPECT_EQ(img.At(1199, 449), kColBackground);
  EXPECT_EQ(img.At(1190, 200), kColBackground);  // right margin
  EXPECT_EQ(img.At(kQuietX, 100), kColPlot);
  EXPECT_EQ(img.At(92, 41), kColPlot);  // interior corners; row 40 carries the top grid line
  EXPECT_EQ(img.At(92, 40), kColGrid);
  EXPECT_EQ(img.At(1175, 327), kColPlot);
  for (auto [x, y] : {std::pair{91, 39},
                      {1176, 39},
                      {91, 328},
                      {1176, 328},
                      {91, 200},
                      {1176, 200},
                      {kQuietX, 39},
                      {kQuietX, 328}}) {
    EXPECT_EQ(img.At(x, y), kColFrame) << x << "," << y;
  }
  EXPECT_EQ(img.At(90, 200), kColBackground);
  EXPECT_EQ(img.At(1177, 200), kColBackground);
}

// RX 750 kbps and TX 200 kbps give an axis top of 800 kbps with a 200 kbps step:
// RX on row 328 − round(0.9375 × 288) = 58, TX on row 328 − round(0.25 × 288) = 256.
TEST(RenderTest, RXAreaUnderItsLineAndTXLineTwoPixelsThick) {
  Image img = render(input(steadyBuckets(dailyView(), 750000, 200000)));
  const int x = kQuietX;
  EXPECT_EQ(img.At(x, 58), kColRXLine);
  EXPECT_NE(img.At(x, 57), kColRXLine);
  EXPECT_NE(img.At(x, 57), kColRXFill);
  EXPECT_EQ(img.At(x, 59), kColRXFill);
  EXPECT_EQ(img.At(x, 200), kColRXFill);  // the area covers the grid line at 184 too
  EXPECT_EQ(img.At(x, 184), kColRXFill);
  EXPECT_EQ(img.At(x, 327), kColRXFill);  // down to the row above the frame
  EXPECT_EQ(img.At(x, 328), kColFrame);
  EXPECT_EQ(img.At(x, 255), kColTXLine);
  EXPECT_EQ(img.At(x, 256), kColTXLine);
  EXPECT_EQ(img.At(x, 254), kColRXFill);
  EXPECT_EQ(img.At(x, 257), kColRXFill);
  // Every plot column carries the area: the window is fully observed.
  EXPECT_EQ(count(img, kColRXFill, 92, 300, 1175, 300), 1084);
}

struct SteadyCase {
  const char* Name;
  size_t View;
  double Bps;
};

class RenderSteady : public ::testing::TestWithParam<SteadyCase> {};

// A constant rate that is a round axis top gets exactly that top: the RX line
// runs along the top grid line in every column, not an interval lower.
TEST_P(RenderSteady, ExactRateIsTheAxisTop) {
  RenderInput in = input(steadyBuckets(Views()[GetParam().View], GetParam().Bps, 0));
  in.View = Views()[GetParam().View];
  Image img = render(in);
  EXPECT_EQ(count(img, kColRXLine, 92, 40, 1175, 40), 1084);
  EXPECT_EQ(count(img, kColRXLine, 92, 41, 1175, 327), 0);
  EXPECT_EQ(img.At(kQuietX, 39), kColFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RenderSteady,
    ::testing::Values(SteadyCase{"Dia1Mbps", 0, 1e6}, SteadyCase{"Dia2Mbps", 0, 2e6},
                      SteadyCase{"Dia4Mbps", 0, 4e6}, SteadyCase{"Mes1Mbps", 1, 1e6},
                      SteadyCase{"Mes2Mbps", 1, 2e6}, SteadyCase{"Mes4Mbps", 1, 4e6},
                      SteadyCase{"Anual1Mbps", 2, 1e6}, SteadyCase{"Anual2Mbps", 2, 2e6},
                      SteadyCase{"Anual4Mbps", 2, 4e6}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RenderTest, GapStaysWhiteAndLinesAreNotJoinedAcrossIt) {
  std::vector<traffic::Bucket> buckets;
  const base::Time gapFrom = kNow - 10h, gapTo = kNow - 9h;
  for (const traffic::Bucket& b : steadyBuckets(dailyView(), 750000, 200000)) {
    if (b.Start < gapFrom || b.Start >= gapTo) buckets.push_back(b);
  }
  Image img = render(input(buckets));
  const Layout l = NewLayout(1200, 450);
  const base::Time start = kNow - dailyView().Length;
  const int left = l.XOf(gapFrom, start, dailyView().Length);
  const int right = l.XOf(gapTo, start, dailyView().Length);
  ASSERT_GT(right - left, 40);  // an hour is about 45 columns
  for (int x = left + 2; x <= right - 2; ++x) {
    for (Color c : {kColRXFill, kColRXLine, kColTXLine}) {
      EXPECT_EQ(count(img, c, x, 40, x, 327), 0) << "column " << x;
    }
  }
  EXPECT_EQ(img.At(left - 3, 200), kColRXFill);
  EXPECT_EQ(img.At(right + 3, 200), kColRXFill);
}

// The no-data message is the only muted text inside the plot.
int mutedInPlot(const Image& img) { return countWhere(img, mutedInk, 92, 150, 1175, 200); }

// The columns holding text ink (anything but the background) in a band of rows.
struct InkSpan {
  int Left = -1;
  int Right = -1;
};
InkSpan inkSpan(const Image& img, int x0, int x1, int y0, int y1) {
  InkSpan span;
  for (int x = x0; x <= x1; ++x) {
    for (int y = y0; y <= y1; ++y) {
      if (img.At(x, y) != kColBackground) {
        if (span.Left < 0) span.Left = x;
        span.Right = x;
        break;
      }
    }
  }
  return span;
}

TEST(RenderTest, ValueLabelsAreRightAlignedBesideTheirGridLines) {
  Image img = render(input({}));  // axis 0 to 1 Kbps in five lines
  for (int row : {40, 112, 184, 256, 328}) {
    InkSpan s = inkSpan(img, 0, 90, row - 5, row + 4);
    EXPECT_GE(s.Left, 20) << "row " << row;
    EXPECT_LE(s.Right, 86) << "row " << row;
    EXPECT_GE(s.Right, 82) << "row " << row;  // the "s" of "Kbps" ends at the edge
  }
}

TEST(RenderTest, HeaderTextsSitAtTheirEdges) {
  Image img = render(input({}));
  InkSpan title = inkSpan(img, 0, 700, 12, 30);
  EXPECT_GE(title.Left, 92);
  EXPECT_LE(title.Left, 94);
  InkSpan updated = inkSpan(img, 700, 1199, 12, 30);
  EXPECT_LE(updated.Right, 1176);
  EXPECT_GE(updated.Right, 1172);
}

TEST(RenderTest, TimeLabelsAreCentredUnderTheirTicks) {
  Image img = render(input({}));
  // 16:00 UTC lies 55 min 55 s into the window: x = 92 + round(3355 / 86400 × 1084) = 134.
  EXPECT_EQ(img.At(134, 200), kColGrid);
  InkSpan label = inkSpan(img, 100, 170, 332, 347);
  ASSERT_GE(label.Left, 0);
  EXPECT_NEAR((label.Left + label.Right) / 2.0, 134, 2.0);
  // The odd hour after it has a line and no label.
  EXPECT_EQ(img.At(179, 200), kColGrid);
  EXPECT_EQ(inkSpan(img, 172, 186, 332, 347).Left, -1);
}

// Runs of inked columns in a band, split where at least `gap` blank columns
// separate them (glyphs within one label stand closer than that).
std::vector<InkSpan> inkRuns(const Image& img, int y0, int y1, int gap) {
  std::vector<InkSpan> runs;
  int blank = gap;
  for (int x = 0; x < img.Width(); ++x) {
    bool inked = inkSpan(img, x, x, y0, y1).Left >= 0;
    if (!inked) {
      ++blank;
      continue;
    }
    if (blank >= gap) runs.push_back({x, x});
    runs.back().Right = x;
    blank = 0;
  }
  return runs;
}

TEST(RenderTest, CrowdedTimeLabelsAreLeftOutButTheirLinesStay) {
  RenderInput in = input({});
  in.Width = 400;  // even hours 23.7 pixels apart: every other label would crowd
  Image img = render(in);
  const Layout l = NewLayout(400, 450);
  const base::Time start = kNow - dailyView().Length;
  int lines = 0, labelled = 0;
  for (const Tick& t : Ticks(dailyView(), utc(), start, kNow)) {
    int x = l.XOf(t.T, start, dailyView().Length);
    if (x <= 92 || x >= 376) continue;
    EXPECT_EQ(img.At(x, 200), t.Major ? kColMajor : kColGrid) << "line at " << x;
    ++lines;
    labelled += !t.Label.empty();
  }
  EXPECT_EQ(lines, 24);
  std::vector<InkSpan> labels = inkRuns(img, 332, 347, 4);
  EXPECT_LT(labels.size(), static_cast<size_t>(labelled));
  EXPECT_GE(labels.size(), 5u);
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_LE(labels[i].Right - labels[i].Left, 34) << "labels run together at " << labels[i].Left;
    if (i > 0) {
      // 7 pixels between the advance boxes; ink may reach a pixel past each box.
      EXPECT_GE(labels[i].Left - labels[i - 1].Right, 5);
    }
  }
}

TEST(RenderTest, LegendSwatchesAndColumns) {
  Image img = render(input({}));
  // RX: a 22 × 11 block resting on baseline 370, with a dark top edge.
  EXPECT_EQ(count(img, kColRXLine, 92, 360, 113, 360), 22);
  EXPECT_EQ(count(img, kColRXFill, 92, 361, 113, 370), 22 * 10);
  EXPECT_EQ(img.At(114, 365), kColBackground);
  EXPECT_EQ(img.At(100, 371), kColBackground);
  // TX: a 22 × 3 bar, rows 386 to 388 above baseline 392.
  EXPECT_EQ(count(img, kColTXLine, 92, 386, 113, 388), 22 * 3);
  EXPECT_EQ(count(img, kColTXLine, 92, 380, 120, 398), 22 * 3);
  // Label at x + 30, the statistics from x + 140 on, each column at least 190 wide.
  // A hinted stem may put faint ink one pixel left of the pen.
  for (int baseline : {370, 392}) {
    InkSpan label = inkSpan(img, 118, 200, baseline - 12, baseline + 3);
    EXPECT_GE(label.Left, 121);
    EXPECT_LE(label.Left, 124);
    EXPECT_EQ(inkSpan(img, label.Right + 1, 231, baseline - 12, baseline + 3).Left, -1);
    for (int column : {232, 422, 612}) {  // "... sin datos" texts are narrower than 172 px
      InkSpan text = inkSpan(img, column - 2, column + 20, baseline - 12, baseline + 3);
      EXPECT_GE(text.Left, column - 1) << baseline << " " << column;
      EXPECT_LE(text.Left, column + 2) << baseline << " " << column;
    }
  }
}

TEST(RenderTest, NoDataMessageOnlyWithoutData) {
  RenderInput empty = input({});
  EXPECT_GT(mutedInPlot(render(empty)), 50);

  RenderInput rxOnly = input(steadyBuckets(dailyView(), 750000, 0));
  for (traffic::Bucket& b : rxOnly.Buckets) b.TXSecs = 0;
  EXPECT_EQ(mutedInPlot(render(rxOnly)), 0);

  EXPECT_EQ(mutedInPlot(render(input(steadyBuckets(dailyView(), 750000, 200000)))), 0);
}

TEST(RenderTest, WithoutDataNoAreaAndNoLine) {
  Image img = render(input({}));
  for (Color c : {kColRXFill, kColRXLine, kColTXLine}) {
    EXPECT_EQ(count(img, c, 92, 40, 1175, 327), 0);
  }
}

TEST(RenderTest, ZeroTrafficLiesOnTheFrame) {
  Image img = render(input(steadyBuckets(dailyView(), 0, 0)));
  EXPECT_EQ(count(img, kColRXFill, 92, 40, 1175, 327), 0);
  EXPECT_EQ(mutedInPlot(img), 0);  // data, although zero
  // TX at zero is two pixels thick: the frame row and the row above.
  EXPECT_EQ(img.At(kQuietX, 327), kColTXLine);
  EXPECT_EQ(img.At(kQuietX, 328), kColFrame);
}

// The band of the absent-interface line, baseline H − 14.
int warnInAbsentLine(const Image& img) { return countWhere(img, warnInk, 92, 424, 1199, 440); }

TEST(RenderTest, WarningLineOnlyForAnAbsentInterface) {
  RenderInput present = input({});
  EXPECT_EQ(warnInAbsentLine(render(present)), 0);

  RenderInput gone = input({});
  gone.Present = false;
  const int never = warnInAbsentLine(render(gone));
  EXPECT_GT(never, 20);

  gone.LastSeen = kNow - 3h;
  EXPECT_GT(warnInAbsentLine(render(gone)), never);  // the line goes on with the instant
}

TEST(RenderTest, StaleOrMissingLatestSampleIsWarned) {
  auto warnInRow = [](const Image& img, int baseline) {
    return countWhere(img, warnInk, 92, baseline - 12, 1199, baseline + 3);
  };
  RenderInput fresh = input({});
  Image a = render(fresh);
  EXPECT_EQ(warnInRow(a, 370), 0);
  EXPECT_EQ(warnInRow(a, 392), 0);

  RenderInput stale = input({});
  stale.LastRX = traffic::Last{kNow - 10min, 750000};
  stale.LastTX.reset();
  Image b = render(stale);
  EXPECT_GT(warnInRow(b, 370), 20);
  EXPECT_GT(warnInRow(b, 392), 20);
}

TEST(LatestTextTest, Texts) {
  RenderInput in = input({});
  in.StaleAfter = 20s;
  struct Case {
    std::optional<traffic::Last> Last;
    std::string Want;
    bool Stale;
  };
  const Case cases[] = {
      {std::nullopt, "Último: sin datos recientes", true},
      {traffic::Last{kNow - 20s, 1500000}, "Último: 1.50 Mbps (04/03 15:03:45)", false},
      {traffic::Last{kNow - 10min, 1500000},
       "Último: 1.50 Mbps (04/03 14:54:05) desactualizado, hace 10 min", true},
      {traffic::Last{kNow - 20s - 1ns, 999},
       "Último: 999 bps (04/03 15:03:44) desactualizado, hace 20 s", true},
  };
  for (const Case& c : cases) {
    LatestLine got = LatestText(c.Last, in);
    EXPECT_EQ(got.Text, c.Want);
    EXPECT_EQ(got.Stale, c.Stale) << c.Want;
  }
}

TEST(LatestTextTest, TimeIsShownInTheGraphsZone) {
  RenderInput in = input({});
  in.Loc = base::LocateZone("America/St_Johns");  // UTC−03:30 in March
  EXPECT_EQ(LatestText(traffic::Last{kNow - 5s, 0}, in).Text, "Último: 0 bps (04/03 11:34:00)");
}

TEST(RenderTest, OtherSizesMoveTheLayout) {
  RenderInput in = input(steadyBuckets(dailyView(), 750000, 200000));
  in.Width = 800;
  in.Height = 300;
  Image img = render(in);
  ASSERT_EQ(img.Width(), 800);
  ASSERT_EQ(img.Height(), 300);
  EXPECT_EQ(img.At(776, 100), kColFrame);  // W − 24
  EXPECT_EQ(img.At(300, 178), kColFrame);  // H − 122
  EXPECT_EQ(img.At(500, 177), kColRXFill);
}

TEST(RenderTest, DegenerateSizesDoNotFail) {
  for (auto [w, h] : {std::pair{1, 1}, {50, 50}, {-5, 10}}) {
    RenderInput in = input(steadyBuckets(dailyView(), 750000, 200000));
    in.Width = w;
    in.Height = h;
    EXPECT_TRUE(Render(in).has_value()) << w << "x" << h;
  }
}

TEST(RenderTest, ConcurrentCallsDrawTheSameImages) {
  const RenderInput in = input(steadyBuckets(Views()[1], 3e6, 1e6));
  RenderInput yearly = in;
  yearly.View = Views()[2];
  yearly.Buckets = steadyBuckets(Views()[2], 3e6, 1e6);
  const Image want = render(in);
  const Image wantYearly = render(yearly);

  std::vector<Image> got(4);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] { got[i] = render(i % 2 ? yearly : in); });
    }
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const Image& w = i % 2 ? wantYearly : want;
    ASSERT_EQ(got[i].Width(), w.Width());
    EXPECT_EQ(count(got[i], kColText, 0, 0, 1199, 449), count(w, kColText, 0, 0, 1199, 449));
    EXPECT_TRUE(std::equal(got[i].Row(0), got[i].Row(0) + 1200 * 450 * 4, w.Row(0))) << i;
  }
}

// Threads that keep their own faces and image from graph to graph draw
// exactly what Render(in) draws, whatever the image held before.
TEST(RenderTest, OwnFacesAndAReusedImageDrawTheSameBytes) {
  std::vector<RenderInput> inputs;
  for (const View& view : Views()) {
    RenderInput busy = input(steadyBuckets(view, 3e6, 1e6));
    busy.View = view;
    inputs.push_back(busy);
    RenderInput empty = input({});
    empty.View = view;
    empty.Present = false;
    empty.LastSeen = kNow - 2h;
    empty.LastTX.reset();
    inputs.push_back(empty);
  }
  std::vector<Image> want;
  for (const RenderInput& in : inputs) want.push_back(render(in));

  constexpr int kThreads = 3;
  std::vector<std::vector<Image>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto faces = Faces::Make();
        ASSERT_TRUE(faces) << faces.error().Message();
        Image img;
        // Each thread in its own order, so a leftover of any graph would show.
        for (size_t k = 0; k < inputs.size(); ++k) {
          const size_t n = inputs.size();
          size_t i = t == 1 ? n - 1 - k : (k + 2 * t) % n;
          Render(inputs[i], **faces, img);
          got[t].resize(n);
          got[t][i] = img;
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Image& g = got[t][i];
      ASSERT_EQ(g.Width(), want[i].Width());
      ASSERT_EQ(g.Height(), want[i].Height());
      EXPECT_TRUE(std::equal(g.Row(0), g.Row(0) + size_t{1200} * 450 * 4, want[i].Row(0)))
          << "thread " << t << ", graph " << i;
    }
  }
}

TEST(ImageTest, ResetKeepsASameSizedImageAndClearsAResizedOne) {
  const Color ink{1, 2, 3, 255};
  struct Case {
    int W, H;
    bool Kept;
  };
  for (Case c : {Case{4, 3, true}, Case{3, 4, false}, Case{8, 3, false}, Case{0, 3, false}}) {
    Image img(4, 3);
    img.Set(1, 1, ink);
    img.Reset(c.W, c.H);
    EXPECT_EQ(img.Width(), c.W > 0 ? c.W : 0) << c.W << "x" << c.H;
    if (img.Empty()) continue;
    EXPECT_EQ(img.At(1, 1), c.Kept ? ink : Color{}) << c.W << "x" << c.H;
  }
}

}  // namespace
}  // namespace velandra::graph

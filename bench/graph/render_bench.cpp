// Cost of one image of each view with full windows: drawing, PNG encoding,
// and the whole write through a temporary file. The "png_bytes" counter is
// the file size.
#include <benchmark/benchmark.h>
#include <date/date.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/zone.h"
#include "counting_sink.h"
#include "graph/png_encode.h"
#include "graph/render.h"
#include "outdir/atomic_write.h"
#include "traffic/view.h"

namespace velandra::graph {
namespace {

using namespace std::chrono_literals;

const base::Time kNow = base::FromUnixSeconds(1741100645);

// A busy evening, a quiet night, and some deterministic jitter.
double rateAt(int64_t unixSeconds, double peak) {
  double hour = static_cast<double>(unixSeconds % 86400) / 3600.0;
  double jitter = std::sin(static_cast<double>(unixSeconds) * 0.000731) * 0.1 +
                  std::sin(static_cast<double>(unixSeconds) * 0.0113) * 0.05;
  return peak * std::max(0.03, 0.55 - 0.45 * std::cos((hour - 8) / 24 * 2 * M_PI) + jitter);
}

// `count` fully observed buckets of the view's level, ending at kNow.
RenderInput fullWindow(const traffic::View& view, int count) {
  RenderInput in;
  in.Name = "eth0";
  in.Present = true;
  in.View = view;
  in.Now = kNow;
  in.Loc = base::LocateZone("Europe/Madrid");
  in.StaleAfter = 35s;
  in.LastRX = traffic::Last{kNow - 3s, 12e6};
  in.LastTX = traffic::Last{kNow - 3s, 2e6};
  const int64_t last = base::UnixSeconds(kNow) / view.Level * view.Level;
  for (int i = count - 1; i >= 0; --i) {
    int64_t start = last - i * view.Level;
    double secs = static_cast<double>(view.Level);
    double rx = rateAt(start, 40e6), tx = rateAt(start + 7200, 8e6);
    in.Buckets.push_back({{rx * secs / 8, tx * secs / 8, secs, secs, rx * 1.3, tx * 1.3},
                          base::FromUnixSeconds(start)});
  }
  return in;
}

// Full windows: 1,440 one-minute buckets, 1,440 half-hour buckets, 1,460 six-hour buckets.
RenderInput viewInput(int64_t index) {
  static const int kCounts[] = {1440, 1440, 1460};
  return fullWindow(traffic::Views()[static_cast<size_t>(index)], kCounts[index]);
}

void setLabel(benchmark::State& state) { state.SetLabel(traffic::Views()[state.range(0)].Suffix); }

void bMRender(benchmark::State& state) {
  const RenderInput in = viewInput(state.range(0));
  for (auto _ : state) {
    auto img = Render(in);
    benchmark::DoNotOptimize(img);
  }
  setLabel(state);
}

void bMEncodePNG(benchmark::State& state) {
  const Image img = *Render(viewInput(state.range(0)));
  size_t size = 0;
  for (auto _ : state) {
    CountingSink sink;
    auto st = EncodePNG(img, sink);
    benchmark::DoNotOptimize(st);
    size = sink.Size;
  }
  state.counters["png_bytes"] = static_cast<double>(size);
  setLabel(state);
}

// What the rendering pass pays per image, the file's fsync and rename included.
void bMRenderAndWritePNG(benchmark::State& state) {
  const RenderInput in = viewInput(state.range(0));
  std::string dir = (std::filesystem::temp_directory_path() / "velandra-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string path = dir + "/eth0.png";
  for (auto _ : state) {
    auto img = Render(in);
    auto st = outdir::WriteAtomic(path, [&img](ByteSink& out) { return EncodePNG(*img, out); });
    if (!st) state.SkipWithError(st.error().Message().c_str());
  }
  state.counters["png_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(dir);
  setLabel(state);
}

BENCHMARK(bMRender)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(bMEncodePNG)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(bMRenderAndWritePNG)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velandra::graph

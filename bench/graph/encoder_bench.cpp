// The PNG encoder against the usual choice: libpng at its defaults (zlib level 6,
// five-filter adaptive filtering per row), on the same rendered graphs. Sizes
// are in the "png_bytes" counter; ours must not be larger.
#include <benchmark/benchmark.h>
#include <date/tz.h>
#include <png.h>

#include <vector>

#include "graph/png_encode.h"
#include "graph/render.h"
#include "graph/view.h"

namespace velandra::graph {
namespace {

using namespace std::chrono_literals;

Image sampleGraph(int64_t view) {
  const base::Time now = base::from_unix_seconds(1741100645);
  RenderInput in;
  in.Name = "eth0";
  in.Present = true;
  in.View = Views()[static_cast<size_t>(view)];
  in.Now = now;
  in.Loc = date::locate_zone("UTC");
  in.StaleAfter = 35s;
  const int64_t level = in.View.Level;
  const int64_t last = base::unix_seconds(now) / level * level;
  for (int64_t s = last - (in.View.Length.count() / 1'000'000'000); s <= last; s += level) {
    double secs = static_cast<double>(level);
    double phase = static_cast<double>(s % 86400) / 86400 * 2 * M_PI;
    double rx = 20e6 * (1.1 - std::cos(phase)) * (1 + 0.1 * std::sin(s * 0.00731));
    double tx = 4e6 * (1.1 - std::sin(phase)) * (1 + 0.1 * std::cos(s * 0.00517));
    in.Buckets.push_back(
        {base::from_unix_seconds(s), rx * secs / 8, tx * secs / 8, secs, secs, rx * 1.2, tx * 1.2});
  }
  return *Render(in);
}

void appendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

size_t libpngDefaults(const Image& img) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, &out, appendBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width()),
               static_cast<png_uint_32>(img.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte of each RGBA pixel
  for (int y = 0; y < img.height(); ++y) png_write_row(png, img.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

class CountingSink final : public ByteSink {
 public:
  base::Status write(std::span<const uint8_t> bytes) override {
    size += bytes.size();
    return {};
  }
  size_t size = 0;
};

void BM_EncodeOurs(benchmark::State& state) {
  const Image img = sampleGraph(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    CountingSink sink;
    benchmark::DoNotOptimize(encodePNG(img, sink));
    size = sink.size;
  }
  state.counters["png_bytes"] = static_cast<double>(size);
  state.SetLabel(Views()[state.range(0)].Suffix);
}

void BM_EncodeLibpngDefaults(benchmark::State& state) {
  const Image img = sampleGraph(state.range(0));
  size_t size = 0;
  for (auto _ : state) size = libpngDefaults(img);
  state.counters["png_bytes"] = static_cast<double>(size);
  state.SetLabel(Views()[state.range(0)].Suffix);
}

BENCHMARK(BM_EncodeOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibpngDefaults)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velandra::graph

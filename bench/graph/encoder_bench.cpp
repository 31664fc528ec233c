// The PNG encoder's settings against each other on real graphs, and libpng at
// its defaults (zlib level 6, five-filter adaptive filtering) as the usual
// yardstick. Each benchmark encodes one image; "png_bytes" is the file size.
//
// The images: the three views of an interface with a year of history, drawn
// by the service itself, and an empty graph. bench/graph/encoder-corpus.sh
// makes the history with velandra-history, lets velandra draw it once and runs
// this with VELANDRA_ENCODER_CORPUS set to the output directory, where the
// images of "sim0" are read back. Without it, the three views are drawn here
// from a synthetic year.
#include <benchmark/benchmark.h>
#include <date/date.h>
#include <png.h>
#include <spng.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/zone.h"
#include "counting_sink.h"
#include "graph/png_encode.h"
#include "graph/render.h"
#include "traffic/view.h"

namespace velandra::graph {
namespace {

using namespace std::chrono_literals;
using traffic::Views;

const base::Time kNow = base::FromUnixSeconds(1741100645);

RenderInput baseInput(const traffic::View& view) {
  RenderInput in;
  in.Name = "eth0";
  in.Present = true;
  in.View = view;
  in.Now = kNow;
  in.Loc = base::LocateZone("UTC");
  in.StaleAfter = 35s;
  return in;
}

// A daily cycle with ripples, every bucket of the window filled.
Image syntheticGraph(const traffic::View& view) {
  RenderInput in = baseInput(view);
  const int64_t level = view.Level;
  const int64_t last = base::UnixSeconds(kNow) / level * level;
  const int64_t span = std::chrono::duration_cast<std::chrono::seconds>(view.Length).count();
  for (int64_t s = last - span; s <= last; s += level) {
    double secs = static_cast<double>(level);
    double phase = static_cast<double>(s % 86400) / 86400 * 2 * M_PI;
    double rx = 20e6 * (1.1 - std::cos(phase)) * (1 + 0.1 * std::sin(s * 0.00731));
    double tx = 4e6 * (1.1 - std::sin(phase)) * (1 + 0.1 * std::cos(s * 0.00517));
    traffic::Bucket b;
    b.Start = base::FromUnixSeconds(s);
    b.RXBytes = rx * secs / 8;
    b.TXBytes = tx * secs / 8;
    b.RXSecs = b.TXSecs = secs;
    b.RXMax = rx * 1.2;
    b.TXMax = tx * 1.2;
    in.Buckets.push_back(b);
  }
  return *Render(in);
}

Image emptyGraph() { return *Render(baseInput(traffic::Views()[0])); }

// An opaque image read back from a PNG file; empty when it cannot be read.
Image readPNG(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  size_t size = 0;
  Image img;
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    img = Image(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
    if (spng_decode_image(ctx, img.Row(0), size, SPNG_FMT_RGBA8, 0) != 0) img = Image();
  }
  spng_ctx_free(ctx);
  return img;
}

// The view's image of the interface that has the history, "sim0" as
// velandra-history names it; the host's own interfaces drawn beside it have
// next to none.
Image corpusImage(const std::filesystem::path& dir, const std::string& suffix) {
  return readPNG(dir / ("sim0-" + suffix + ".png"));
}

struct Sample {
  std::string Name;
  Image Img;
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  const char* dir = std::getenv("VELANDRA_ENCODER_CORPUS");
  for (const traffic::View& view : traffic::Views()) {
    Image img = dir != nullptr ? corpusImage(dir, view.Suffix) : syntheticGraph(view);
    if (img.Empty()) {
      std::fprintf(stderr, "encoder_bench: no \"sim0-%s.png\" in %s\n", view.Suffix.c_str(), dir);
      std::exit(1);
    }
    out.push_back({view.Suffix, std::move(img)});
  }
  out.push_back({"vacio", emptyGraph()});
  return out;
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
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.Width()),
               static_cast<png_uint_32>(img.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte of each RGBA pixel
  for (int y = 0; y < img.Height(); ++y) png_write_row(png, img.Row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

struct Candidate {
  std::string Name;
  PNGSettings Settings;
};

std::vector<Candidate> candidates() {
  std::vector<Candidate> out;
  for (PNGFilter f : {PNGFilter::PerRow, PNGFilter::Up}) {
    const std::string filter = f == PNGFilter::PerRow ? "porfila" : "up";
    for (int level : {6, 1}) {
      out.push_back({"libdeflate" + std::to_string(level) + "_" + filter,
                     {.Filter = f, .Deflater = PNGDeflater::Libdeflate, .Level = level}});
    }
    for (int level : {0, 1, 2, 3}) {
      out.push_back({"isal" + std::to_string(level) + "_" + filter,
                     {.Filter = f, .Deflater = PNGDeflater::ISAL, .Level = level}});
    }
  }
  return out;
}

// Loaded on first use, once main has started.
const Image& sampleImage(size_t i) {
  static const std::vector<Sample> kSamples = samples();
  return kSamples[i].Img;
}

void encode(benchmark::State& state, size_t sample, const PNGSettings* settings) {
  const Image& img = sampleImage(sample);
  size_t size = 0;
  for (auto _ : state) {
    CountingSink sink;
    benchmark::DoNotOptimize(settings ? EncodePNG(img, sink, *settings) : EncodePNG(img, sink));
    size = sink.Size;
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}

bool registerAll() {
  std::vector<std::string> names;
  for (const traffic::View& view : traffic::Views()) names.push_back(view.Suffix);
  names.push_back("vacio");
  static const std::vector<Candidate> kCandidates = candidates();
  for (size_t i = 0; i < names.size(); ++i) {
    benchmark::RegisterBenchmark(("BM_Encode/default/" + names[i]).c_str(),
                                 [i](benchmark::State& state) { encode(state, i, nullptr); })
        ->Unit(benchmark::kMillisecond);
    for (const Candidate& c : kCandidates) {
      benchmark::RegisterBenchmark(
          ("BM_Encode/" + c.Name + "/" + names[i]).c_str(),
          [i, settings = &c.Settings](benchmark::State& state) { encode(state, i, settings); })
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("BM_Encode/libpng_defaults/" + names[i]).c_str(),
                                 [i](benchmark::State& state) {
                                   const Image& img = sampleImage(i);
                                   size_t size = 0;
                                   for (auto _ : state) size = libpngDefaults(img);
                                   state.counters["png_bytes"] = static_cast<double>(size);
                                 })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}

// Registered before benchmark_main runs, once the corpus is known.
const bool kRegistered = registerAll();

}  // namespace
}  // namespace velandra::graph

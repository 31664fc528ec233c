#include "graph/png_encode.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/zone.h"
#include "graph/render.h"
#include "images.h"
#include "support/png.h"
#include "traffic/view.h"

namespace velandra::graph {
namespace {

using namespace std::chrono_literals;

class Collect final : public ByteSink {
 public:
  base::Status Write(std::span<const uint8_t> bytes) override {
    Data.insert(Data.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<uint8_t> Data;
};

using support::Decoded;

// Read back by libspng, a PNG reader of its own that checks every CRC.
Decoded decode(const std::vector<uint8_t>& png) {
  Decoded d = support::DecodePNG(png);
  EXPECT_EQ(d.Error, "");
  return d;
}

std::vector<uint8_t> encode(const Image& img, const PNGSettings& settings) {
  Collect out;
  auto st = EncodePNG(img, out, settings);
  EXPECT_TRUE(st) << st.error().Message();
  return out.Data;
}

std::vector<uint8_t> pixels(const Image& img) {
  return {img.Row(0), img.Row(0) + static_cast<size_t>(img.Width()) * img.Height() * 4};
}

RenderInput graphInput(const traffic::View& view) {
  RenderInput in;
  in.Name = "eth0";
  in.Present = true;
  in.View = view;
  in.Now = base::FromUnixSeconds(1741100645);
  in.Loc = base::LocateZone("UTC");
  in.StaleAfter = 35s;
  return in;
}

// A view over a year of daily cycles with gaps, or with nothing in it.
Image graph(const traffic::View& view, bool withHistory) {
  RenderInput in = graphInput(view);
  if (withHistory) {
    const int64_t level = view.Level;
    const int64_t last = base::UnixSeconds(in.Now) / level * level;
    for (int64_t s = last - 365 * 86400; s <= last; s += level) {
      if (s / level % 97 < 3) continue;  // a gap now and then
      const double secs = static_cast<double>(level);
      const double phase = static_cast<double>(s % 86400) / 86400 * 2 * M_PI;
      traffic::Bucket b;
      b.Start = base::FromUnixSeconds(s);
      b.RXBytes = 20e6 * (1.1 - std::cos(phase)) * secs / 8;
      b.TXBytes = 4e6 * (1.1 - std::sin(phase)) * secs / 8;
      b.RXSecs = b.TXSecs = secs;
      b.RXMax = 30e6;
      b.TXMax = 6e6;
      in.Buckets.push_back(b);
    }
  }
  auto img = Render(in);
  EXPECT_TRUE(img) << img.error().Message();
  return img ? std::move(*img) : Image();
}

// What the service wrote before this encoder: libdeflate at level 6 over
// rows filtered by a choice per row.
const PNGSettings kBefore{
    .Filter = PNGFilter::PerRow, .Deflater = PNGDeflater::Libdeflate, .Level = 6};

std::vector<PNGSettings> everySetting() {
  std::vector<PNGSettings> out{PNGSettings{}};
  for (PNGFilter f : {PNGFilter::Up, PNGFilter::PerRow}) {
    for (int level : {0, 1, 2, 3}) out.push_back({f, PNGDeflater::ISAL, level});
    for (int level : {1, 6, 12}) out.push_back({f, PNGDeflater::Libdeflate, level});
  }
  return out;
}

std::string describe(const PNGSettings& s) {
  return std::string(s.Deflater == PNGDeflater::ISAL ? "isal" : "libdeflate") +
         std::to_string(s.Level) + (s.Filter == PNGFilter::Up ? "/up" : "/per-row");
}

// The three views with a year of history and an empty graph: the PNG of the
// service's settings decodes to the same pixels as the one written before,
// and both to the image drawn.
TEST(EncodePNG, GraphsDecodeToTheSamePixelsAsBefore) {
  for (bool withHistory : {true, false}) {
    for (const traffic::View& view : traffic::Views()) {
      SCOPED_TRACE(view.Suffix + (withHistory ? " con historia" : " vacía"));
      const Image img = graph(view, withHistory);
      const Decoded before = decode(encode(img, kBefore));
      const Decoded now = decode(encode(img, PNGSettings{}));
      EXPECT_EQ(now.Width, static_cast<uint32_t>(img.Width()));
      EXPECT_EQ(now.Height, static_cast<uint32_t>(img.Height()));
      EXPECT_EQ(now.RGBA, before.RGBA);
      EXPECT_EQ(now.RGBA, pixels(img));
    }
  }
}

// Every setting is lossless and gives a standard 8-bit truecolour file, on
// images that exercise each filter, a single pixel and column, a row longer
// than the compressors' windows and an incompressible image.
TEST(EncodePNG, EverySettingIsLossless) {
  const std::vector<std::pair<std::string, Image>> images = {
      {"graph", graph(traffic::Views()[1], true)},
      {"mixed rows", MixedRows(333, 257, 1)},
      {"one pixel", MixedRows(1, 1, 2)},
      {"one column", MixedRows(1, 40, 3)},
      {"wide", MixedRows(70000, 2, 4)},
      {"white noise", WhiteNoise(1024, 600, 5)},
  };
  for (const PNGSettings& settings : everySetting()) {
    for (const auto& [name, img] : images) {
      SCOPED_TRACE(describe(settings) + " " + name);
      const Decoded d = decode(encode(img, settings));
      EXPECT_EQ(d.BitDepth, 8);
      EXPECT_EQ(d.ColorType, support::kTruecolor);
      EXPECT_EQ(d.Interlace, 0);
      EXPECT_EQ(d.RGBA, pixels(img));
    }
  }
}

TEST(EncodePNG, RefusesWhatItCannotEncode) {
  struct Case {
    std::string Name;
    Image Img;
    PNGSettings Settings;
    std::string Message;
  };
  const Image ok = MixedRows(4, 4, 6);
  const std::vector<Case> cases = {
      {"empty image", Image(0, 0), {}, "png: tamaño de imagen no válido: 0x0"},
      {"isal level 4", ok, {.Level = 4}, "png: nivel de compresión no válido: 4"},
      {"isal level -1", ok, {.Level = -1}, "png: nivel de compresión no válido: -1"},
      {"libdeflate level 13",
       ok,
       {.Deflater = PNGDeflater::Libdeflate, .Level = 13},
       "png: nivel de compresión no válido: 13"},
  };
  for (const Case& c : cases) {
    Collect out;
    auto st = EncodePNG(c.Img, out, c.Settings);
    ASSERT_FALSE(st) << c.Name;
    EXPECT_EQ(st.error().Message(), c.Message) << c.Name;
    EXPECT_TRUE(out.Data.empty()) << c.Name << ": nothing is written before the failure";
  }
}

// Encoders on several threads at once share nothing: each call's image reads
// back as that of a lone call. Pixels, not bytes: igzip may choose another
// valid match for the same rows from one run to the next.
TEST(EncodePNG, ConcurrentCallsGiveThePixelsOfOneAtATime) {
  std::vector<Image> images;
  for (const traffic::View& view : traffic::Views()) images.push_back(graph(view, true));
  images.push_back(WhiteNoise(300, 200, 7));
  std::vector<std::vector<uint8_t>> alone;
  for (const Image& img : images) alone.push_back(decode(encode(img, PNGSettings{})).RGBA);

  constexpr int kThreads = 8;
  std::vector<std::vector<std::vector<uint8_t>>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          for (size_t i = 0; i < images.size(); ++i) {
            got[t].push_back(encode(images[(i + t) % images.size()], PNGSettings{}));
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), 3 * images.size());
    for (size_t k = 0; k < got[t].size(); ++k) {
      EXPECT_EQ(decode(got[t][k]).RGBA, alone[(k % images.size() + t) % images.size()])
          << t << " " << k;
    }
  }
}

}  // namespace
}  // namespace velandra::graph

#include "graph/png_encode.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace velandra::graph {

// Measured on the three views drawn from a year of history and on an empty
// graph (bench/graph/encoder-corpus.sh): ISA-L's igzip at its default level 2
// takes about a fifth of the CPU of libdeflate at level 6 (about 1.2 ms against
// 6 ms an image), for files about a third larger (37-51 KB against 28-39 KB).
// Every image is redrawn at every pass whether or not anyone looks at it, and
// a browser fetches a few tens of kilobytes either way, so the CPU is what
// counts. For the same reason the rows are filtered by Up alone: choosing
// among None, Sub and Up per row took about 0.21 ms more CPU an image (1.23-1.39
// ms against 1.02-1.18 ms, a sixth of the encoder) to save 2.4 KB of 40-51 KB
// (about 5 %), and a pass pays the CPU for every image while the bytes cost
// only when someone fetches the image: 2.4 KB is about 0.2 ms on a 100 Mbit/s
// LAN. libdeflate's levels 1 and 6 cost about the same here, and igzip's level
// 3 as much as libdeflate for no smaller file.
// The alpha channel is dropped: every colour is opaque.

namespace {

constexpr size_t kChannels = 3;
constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The PNG format limits each dimension to 2^31 − 1.
constexpr int64_t kMaxDimension = std::numeric_limits<int32_t>::max();

constexpr size_t kMaxIDAT = size_t{1} << 20;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2 };

// Owned bytes that are written before they are read, so never zeroed first.
struct Bytes {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;

  explicit Bytes(size_t n) : Data(std::make_unique_for_overwrite<uint8_t[]>(n)), Size(n) {}
  std::span<const uint8_t> Span() const { return {Data.get(), Size}; }
};

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

base::Status writeChunk(ByteSink& out, const char (&type)[5], std::span<const uint8_t> data) {
  std::array<uint8_t, 8> head{};
  put32(head.data(), static_cast<uint32_t>(data.size()));
  std::memcpy(head.data() + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  // libdeflate reads a null buffer as a request for the initial value, so an
  // empty chunk (IEND) must not pass one.
  if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
  std::array<uint8_t, 4> tail{};
  put32(tail.data(), crc);
  if (auto st = out.Write(head); !st) return st;
  if (auto st = out.Write(data); !st) return st;
  return out.Write(tail);
}

std::array<uint8_t, 13> header(const Image& img) {
  std::array<uint8_t, 13> h{};
  put32(h.data(), static_cast<uint32_t>(img.Width()));
  put32(h.data() + 4, static_cast<uint32_t>(img.Height()));
  h[8] = 8;  // bits per channel
  h[9] = 2;  // truecolour
  // compression, filter method and interlace stay 0
  return h;
}

// Up straight from the RGBA pixels: `prev` is the row above, or null for the
// first row, where Up sees zeros as the format says.
void upRow(const uint8_t* cur, const uint8_t* prev, size_t width, uint8_t* line) {
  line[0] = kUp;
  uint8_t* out = line + 1;
  for (size_t x = 0; x < width; ++x) {
    for (size_t c = 0; c < kChannels; ++c) {
      const uint8_t above = prev != nullptr ? prev[4 * x + c] : 0;
      *out++ = static_cast<uint8_t>(cur[4 * x + c] - above);
    }
  }
}

void toRGB(const uint8_t* rgba, size_t width, uint8_t* rgb) {
  for (size_t x = 0; x < width; ++x) {
    rgb[3 * x] = rgba[4 * x];
    rgb[3 * x + 1] = rgba[4 * x + 1];
    rgb[3 * x + 2] = rgba[4 * x + 2];
  }
}

uint32_t magnitude(uint8_t residual) {
  const auto v = static_cast<int8_t>(residual);
  return static_cast<uint32_t>(v < 0 ? -v : v);
}

// The cheapest of None, Sub and Up by the sum of absolute residuals (the usual
// predictor of which compresses best); ties keep the simpler filter. Rows are
// RGB, `prev` all zeros above the first row.
Filter chooseFilter(const uint8_t* cur, const uint8_t* prev, size_t n) {
  uint32_t none = 0, sub = 0, up = 0;
  for (size_t i = 0; i < n; ++i) {
    none += magnitude(cur[i]);
    up += magnitude(static_cast<uint8_t>(cur[i] - prev[i]));
  }
  for (size_t i = 0; i < std::min(n, kChannels); ++i) sub += magnitude(cur[i]);
  for (size_t i = kChannels; i < n; ++i)
    sub += magnitude(static_cast<uint8_t>(cur[i] - cur[i - kChannels]));
  Filter best = kNone;
  uint32_t bestCost = none;
  if (sub < bestCost) best = kSub, bestCost = sub;
  if (up < bestCost) best = kUp;
  return best;
}

void applyFilter(Filter f, const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* line) {
  line[0] = f;
  uint8_t* out = line + 1;
  switch (f) {
    case kNone:
      std::memcpy(out, cur, n);
      break;
    case kSub:
      for (size_t i = 0; i < std::min(n, kChannels); ++i) out[i] = cur[i];
      for (size_t i = kChannels; i < n; ++i)
        out[i] = static_cast<uint8_t>(cur[i] - cur[i - kChannels]);
      break;
    case kUp:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
  }
}

// The image's rows as PNG filtered scanlines, one after the other: a filter
// byte, then RGB residuals.
class RowFilter {
 public:
  RowFilter(const Image& img, PNGFilter mode)
      : img_(img), mode_(mode), width_(static_cast<size_t>(img.Width())) {
    if (mode_ == PNGFilter::PerRow) {
      prev_.assign(LineSize() - 1, 0);
      cur_.resize(LineSize() - 1);
    }
  }

  size_t LineSize() const { return width_ * kChannels + 1; }

  // Row y into line (LineSize() bytes). Rows come in order, from 0.
  void Next(int y, uint8_t* line) {
    if (mode_ == PNGFilter::Up) {
      upRow(img_.Row(y), y > 0 ? img_.Row(y - 1) : nullptr, width_, line);
      return;
    }
    const size_t n = LineSize() - 1;
    toRGB(img_.Row(y), width_, cur_.data());
    applyFilter(chooseFilter(cur_.data(), prev_.data(), n), cur_.data(), prev_.data(), n, line);
    std::swap(prev_, cur_);
  }

 private:
  const Image& img_;
  const PNGFilter mode_;
  const size_t width_;
  std::vector<uint8_t> prev_, cur_;
};

// Every filtered row in one buffer, for a deflater that takes its input whole.
Bytes filteredRows(const Image& img, PNGFilter mode) {
  RowFilter filter(img, mode);
  Bytes rows(filter.LineSize() * static_cast<size_t>(img.Height()));
  for (int y = 0; y < img.Height(); ++y) filter.Next(y, rows.Data.get() + filter.LineSize() * y);
  return rows;
}

// Graphs shrink to a few percent: a small buffer first, the worst case after.
size_t firstGuess(size_t in) { return in / 8 + 4096; }

base::Result<Bytes> deflateLibdeflate(const Bytes& rows, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  if (!c) return base::Fail(fmt::format("png: nivel de compresión no válido: {}", level));
  Bytes out(firstGuess(rows.Size));
  size_t size =
      libdeflate_zlib_compress(c.get(), rows.Data.get(), rows.Size, out.Data.get(), out.Size);
  if (size == 0) {
    out = Bytes(libdeflate_zlib_compress_bound(c.get(), rows.Size));
    size = libdeflate_zlib_compress(c.get(), rows.Data.get(), rows.Size, out.Data.get(), out.Size);
  }
  if (size == 0) return base::Fail("png: la compresión no cabe en el búfer");
  out.Size = size;
  return out;
}

size_t isalLevelBuffer(int level) {
  switch (level) {
    case 0:
      return ISAL_DEF_LVL0_DEFAULT;
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    case 3:
      return ISAL_DEF_LVL3_DEFAULT;
    default:
      return 0;
  }
}

// Rows filtered into a strip of this size at a time, so that the filtered image
// never exists whole: igzip keeps the history it needs across strips.
constexpr size_t kStripBytes = 64 * 1024;

base::Result<Bytes> deflateISAL(const Image& img, PNGFilter mode, int level) {
  if (level < ISAL_DEF_MIN_LEVEL || level > ISAL_DEF_MAX_LEVEL) {
    return base::Fail(fmt::format("png: nivel de compresión no válido: {}", level));
  }
  RowFilter filter(img, mode);
  const size_t line = filter.LineSize();
  if (line * static_cast<size_t>(img.Height()) > std::numeric_limits<uint32_t>::max() / 2) {
    return base::Fail("png: imagen demasiado grande para comprimir");
  }
  const int stripRows = static_cast<int>(std::max<size_t>(1, kStripBytes / line));
  Bytes strip(line * static_cast<size_t>(stripRows));
  Bytes levelBuf(isalLevelBuffer(level));
  Bytes out(firstGuess(line * static_cast<size_t>(img.Height())));

  isal_zstream s;
  isal_deflate_init(&s);
  s.level = static_cast<uint32_t>(level);
  s.level_buf = levelBuf.Size > 0 ? levelBuf.Data.get() : nullptr;
  s.level_buf_size = static_cast<uint32_t>(levelBuf.Size);
  s.gzip_flag = IGZIP_ZLIB;
  s.flush = NO_FLUSH;
  s.next_out = out.Data.get();
  s.avail_out = static_cast<uint32_t>(out.Size);
  for (int y = 0; y < img.Height();) {
    const int rows = std::min(stripRows, img.Height() - y);
    for (int r = 0; r < rows; ++r) filter.Next(y + r, strip.Data.get() + line * r);
    y += rows;
    s.next_in = strip.Data.get();
    s.avail_in = static_cast<uint32_t>(line * static_cast<size_t>(rows));
    s.end_of_stream = y == img.Height() ? 1 : 0;
    // Until the strip is taken in, and at the end until the stream is finished.
    while (s.avail_in > 0 || (s.end_of_stream && s.internal_state.state != ZSTATE_END)) {
      if (s.avail_out == 0) {
        // Rarely needed: graphs shrink to a few percent of their rows.
        Bytes bigger(out.Size * 2);
        std::memcpy(bigger.Data.get(), out.Data.get(), out.Size);
        s.next_out = bigger.Data.get() + out.Size;
        s.avail_out = static_cast<uint32_t>(bigger.Size - out.Size);
        out = std::move(bigger);
      }
      if (int rc = isal_deflate(&s); rc != COMP_OK) {
        return base::Fail(fmt::format("png: igzip falló con el código {}", rc));
      }
    }
  }
  out.Size = s.total_out;
  return out;
}

}  // namespace

base::Status EncodePNG(const Image& img, ByteSink& out, const PNGSettings& settings) {
  if (img.Empty() || img.Width() > kMaxDimension || img.Height() > kMaxDimension) {
    return base::Fail(
        fmt::format("png: tamaño de imagen no válido: {}x{}", img.Width(), img.Height()));
  }
  auto data = settings.Deflater == PNGDeflater::ISAL
                  ? deflateISAL(img, settings.Filter, settings.Level)
                  : deflateLibdeflate(filteredRows(img, settings.Filter), settings.Level);
  if (!data) return base::Fail(data.error());
  if (auto st = out.Write(kSignature); !st) return st;
  if (auto st = writeChunk(out, "IHDR", header(img)); !st) return st;
  // IDAT pieces stay far below the format's 2^31 − 1 byte chunk limit.
  std::span<const uint8_t> rest = data->Span();
  while (!rest.empty()) {
    std::span<const uint8_t> piece = rest.first(std::min(rest.size(), kMaxIDAT));
    if (auto st = writeChunk(out, "IDAT", piece); !st) return st;
    rest = rest.subspan(piece.size());
  }
  return writeChunk(out, "IEND", {});
}

}  // namespace velandra::graph

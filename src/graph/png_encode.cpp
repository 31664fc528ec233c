#include "graph/png_encode.h"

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

// Measured on the three 1200 × 450 views: libdeflate at level 6 compresses
// the filtered rows in half the time of zlib at level 6 and into a slightly
// smaller stream. Choosing per row the cheapest of None, Sub and Up (by the sum
// of absolute residuals) gives files no larger than full five-filter adaptive
// filtering, at a fraction of its cost; Average and Paeth rarely win on flat
// graph colours. The alpha channel is dropped: every colour is opaque.

namespace {

constexpr int kLevel = 6;
constexpr size_t kChannels = 3;
constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The PNG format limits each dimension to 2^31 − 1.
constexpr int64_t kMaxDimension = std::numeric_limits<int32_t>::max();

constexpr size_t kMaxIDAT = size_t{1} << 20;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2 };

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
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
  if (auto st = out.write(head); !st) return st;
  if (auto st = out.write(data); !st) return st;
  return out.write(tail);
}

std::array<uint8_t, 13> header(const Image& img) {
  std::array<uint8_t, 13> h{};
  put32(h.data(), static_cast<uint32_t>(img.width()));
  put32(h.data() + 4, static_cast<uint32_t>(img.height()));
  h[8] = 8;  // bits per channel
  h[9] = 2;  // truecolour
  // compression, filter method and interlace stay 0
  return h;
}

// The residuals' sum of absolute values: the usual predictor of which filter compresses best.
uint32_t cost(const uint8_t* row, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    sum += static_cast<uint32_t>(std::abs(static_cast<int8_t>(row[i])));
  return sum;
}

void applyFilter(Filter f, const uint8_t* cur, const uint8_t* prev, uint8_t* out, size_t n) {
  switch (f) {
    case kNone:
      std::memcpy(out, cur, n);
      break;
    case kSub:
      for (size_t i = 0; i < kChannels; ++i) out[i] = cur[i];
      for (size_t i = kChannels; i < n; ++i)
        out[i] = static_cast<uint8_t>(cur[i] - cur[i - kChannels]);
      break;
    case kUp:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
  }
}

// The image's rows as PNG filtered scanlines: a filter byte, then RGB residuals.
std::vector<uint8_t> filteredRows(const Image& img) {
  const size_t n = static_cast<size_t>(img.width()) * kChannels;
  std::vector<uint8_t> rows((n + 1) * static_cast<size_t>(img.height()));
  std::vector<uint8_t> prev(n, 0), cur(n), trial(n);
  for (int y = 0; y < img.height(); ++y) {
    const uint8_t* rgba = img.row(y);
    for (size_t x = 0, i = 0; i < n; x += 4, i += kChannels) {
      cur[i] = rgba[x];
      cur[i + 1] = rgba[x + 1];
      cur[i + 2] = rgba[x + 2];
    }
    uint8_t* line = rows.data() + (n + 1) * static_cast<size_t>(y);
    Filter best = kNone;
    uint32_t bestCost = cost(cur.data(), n);
    for (Filter f : {kSub, kUp}) {
      applyFilter(f, cur.data(), prev.data(), trial.data(), n);
      if (uint32_t c = cost(trial.data(), n); c < bestCost) {
        best = f;
        bestCost = c;
      }
    }
    line[0] = best;
    applyFilter(best, cur.data(), prev.data(), line + 1, n);
    std::swap(prev, cur);
  }
  return rows;
}

base::Result<std::vector<uint8_t>> compress(const std::vector<uint8_t>& rows) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(kLevel));
  if (!c) return base::fail("png: sin memoria para el compresor");
  // Graphs shrink to a few percent; try a small buffer before the worst-case one.
  std::vector<uint8_t> out(rows.size() / 8 + 4096);
  size_t size = libdeflate_zlib_compress(c.get(), rows.data(), rows.size(), out.data(), out.size());
  if (size == 0) {
    out.resize(libdeflate_zlib_compress_bound(c.get(), rows.size()));
    size = libdeflate_zlib_compress(c.get(), rows.data(), rows.size(), out.data(), out.size());
  }
  if (size == 0) return base::fail("png: la compresión no cabe en el búfer");
  out.resize(size);
  return out;
}

}  // namespace

base::Status encodePNG(const Image& img, ByteSink& out) {
  if (img.empty() || img.width() > kMaxDimension || img.height() > kMaxDimension) {
    return base::fail(
        fmt::format("png: tamaño de imagen no válido: {}x{}", img.width(), img.height()));
  }
  auto data = compress(filteredRows(img));
  if (!data) return base::fail(data.error());
  if (auto st = out.write(kSignature); !st) return st;
  if (auto st = writeChunk(out, "IHDR", header(img)); !st) return st;
  // IDAT pieces stay far below the format's 2^31 − 1 byte chunk limit.
  std::span<const uint8_t> rest(*data);
  while (!rest.empty()) {
    std::span<const uint8_t> piece = rest.first(std::min(rest.size(), kMaxIDAT));
    if (auto st = writeChunk(out, "IDAT", piece); !st) return st;
    rest = rest.subspan(piece.size());
  }
  return writeChunk(out, "IEND", {});
}

}  // namespace velandra::graph

// The embedded fonts as the three faces every graph uses, and the lock that
// serialises all drawing in the process.
//
//   std::lock_guard hold(renderLock);
//   base::Result<faces*> f = loadFaces();
//   if (f) text(img, (*f)->title, 92, 26, "eth0", colText);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace velandra::graph {

// Held by Render from its first step to its return: the faces and their glyph
// caches are shared and not thread-safe, so one graph is drawn at a time.
extern std::mutex renderLock;

// One rasterized glyph: 8-bit coverage, `width` × `rows`, placed `left` pixels
// right of the pen and with its top row `top` pixels above the baseline.
struct Glyph {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  // Pen advance in 26.6 fixed point.
  int32_t advance = 0;
  std::vector<uint8_t> coverage;
};

// One font at one size (72 DPI, full hinting), with a cache of its glyphs so a
// text costs no rasterizing the second time. Use only under renderLock.
class Face {
 public:
  struct Impl;
  explicit Face(std::unique_ptr<Impl> impl);
  Face(Face&&) noexcept;
  Face& operator=(Face&&) noexcept;
  ~Face();

  // The font's glyph for code point c (0, the missing-glyph box, when it has none).
  uint32_t glyphIndex(char32_t c) const;
  // The kerning between two glyphs in 26.6 fixed point, fitted to whole pixels.
  int32_t kerning(uint32_t left, uint32_t right) const;
  // Rasterized on first use, then served from the cache.
  const Glyph& glyph(uint32_t index);

 private:
  std::unique_ptr<Impl> impl_;
};

struct faces {
  Face title;   // bold 17 pt: title line, no-data message
  Face normal;  // regular 13 pt: update time, legend rows
  Face small;   // regular 11.5 pt: axis labels, footer, absent-interface line
};

// Parses two TrueType fonts once and keeps the faces (or the error) for good.
// A failed load is never retried. The process uses one, over the embedded fonts,
// through loadFaces; tests make their own.
class FaceLoader {
 public:
  FaceLoader(std::span<const unsigned char> regular, std::span<const unsigned char> bold);
  ~FaceLoader();
  FaceLoader(const FaceLoader&) = delete;
  FaceLoader& operator=(const FaceLoader&) = delete;

  // The first call loads; every later call returns the same result.
  base::Result<faces*> load();

 private:
  struct Fonts;
  std::span<const unsigned char> regular_;
  std::span<const unsigned char> bold_;
  std::once_flag once_;
  std::unique_ptr<Fonts> fonts_;
  std::optional<base::Error> error_;
};

// The process-wide faces over the embedded Open Sans Regular and Semibold.
base::Result<faces*> loadFaces();

}  // namespace velandra::graph

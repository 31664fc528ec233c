#include "graph/draw.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"

namespace velandra::graph {

namespace {

// fill with 64-bit corners, so callers may pass x + 1 without overflow.
void fillClipped(Image& img, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Color c) {
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, img.Width());
  y1 = std::min<int64_t>(y1, img.Height());
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* p = img.Row(static_cast<int>(y)) + x0 * 4;
    for (int64_t x = x0; x < x1; ++x, p += 4) {
      p[0] = c.R;
      p[1] = c.G;
      p[2] = c.B;
      p[3] = c.A;
    }
  }
}

// Source-over with coverage a (0–255) of an opaque-or-not uniform colour.
uint8_t blend(uint8_t dst, uint8_t src, unsigned a) {
  return static_cast<uint8_t>((src * a + dst * (255 - a) + 127) / 255);
}

void blitGlyph(Image& img, const Glyph& g, int penX, int baseline, Color c) {
  int left = penX + g.Left;
  int top = baseline - g.Top;
  unsigned alpha = c.A;
  for (int r = 0; r < g.Rows; ++r) {
    int y = top + r;
    if (y < 0 || y >= img.Height()) continue;
    int c0 = std::max(0, -left);
    int c1 = std::min(g.Width, img.Width() - left);
    const uint8_t* cov = g.Coverage.data() + static_cast<size_t>(r) * g.Width;
    uint8_t* p = img.Row(y);
    for (int col = c0; col < c1; ++col) {
      unsigned a = cov[col] * alpha / 255;
      if (a == 0) continue;
      uint8_t* px = p + static_cast<size_t>(left + col) * 4;
      px[0] = blend(px[0], c.R, a);
      px[1] = blend(px[1], c.G, a);
      px[2] = blend(px[2], c.B, a);
      px[3] = static_cast<uint8_t>(a + (px[3] * (255 - a) + 127) / 255);
    }
  }
}

// The code point at s[i], advancing i past it; a byte that starts no
// well-formed sequence is U+FFFD on its own, as the logs show it.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  const base::DecodedUTF8 c = base::DecodeUTF8(s.substr(i));
  if (c.Size == 0) {
    ++i;
    return U'\uFFFD';
  }
  i += c.Size;
  return c.Code;
}

// Walks the glyphs of s: calls f(glyph, pen) with the pen in 26.6 relative to the start.
template <typename F>
int32_t layoutText(Face& face, std::string_view s, F&& f) {
  int32_t pen = 0;
  uint32_t prev = 0;
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    uint32_t index = face.GlyphIndex(nextCodePoint(s, i));
    if (!first) pen += face.Kerning(prev, index);
    const Glyph& g = face.Glyph(index);
    f(g, pen);
    pen += g.Advance;
    prev = index;
    first = false;
  }
  return pen;
}

}  // namespace

void Fill(Image& img, Point min, Point max, Color c) {
  fillClipped(img, min.X, min.Y, max.X, max.Y, c);
}

void Hline(Image& img, int x0, int x1, int y, Color c) {
  fillClipped(img, std::min(x0, x1), y, std::max(x0, x1), int64_t{y} + 1, c);
}

void Vline(Image& img, int x, int y0, int y1, Color c) {
  fillClipped(img, x, std::min(y0, y1), int64_t{x} + 1, int64_t{std::max(y0, y1)} + 1, c);
}

void Rect(Image& img, int x0, int y0, int x1, int y1, Color c) {
  // Past INT_MAX nothing is visible anyway; saturating keeps the sum defined.
  const int end = x1 == std::numeric_limits<int>::max() ? x1 : x1 + 1;
  Hline(img, x0, end, y0, c);
  Hline(img, x0, end, y1, c);
  Vline(img, x0, y0, y1, c);
  Vline(img, x1, y0, y1, c);
}

void Text(Image& img, Face& face, int x, int y, std::string_view s, Color c) {
  // Hinted advances and fitted kerning keep the pen on whole pixels, so one
  // cached bitmap per glyph serves every position.
  const int64_t origin = int64_t{x} * 64;
  layoutText(face, s, [&](const Glyph& g, int32_t pen) {
    int64_t px = (origin + pen + 32) >> 6;
    if (px < -1000000 || px > 1000000) return;
    blitGlyph(img, g, static_cast<int>(px), y, c);
  });
}

int Measure(Face& face, std::string_view s) {
  return CeilPixels(layoutText(face, s, [](const Glyph&, int32_t) {}));
}

}  // namespace velandra::graph

// The drawing primitives. All clip silently at the image's bounds and never fail.
// Coordinates are whole pixels, x to the right and y downwards.
#pragma once

#include <cstdint>
#include <string_view>

#include "graph/fonts.h"
#include "graph/image.h"

namespace velandra::graph {

// Every pixel from min (included) to max (excluded) becomes c; nothing is blended.
void Fill(Image& img, Point min, Point max, Color c);

// Row y from the smaller x to one before the larger: the right end is not painted.
void Hline(Image& img, int x0, int x1, int y, Color c);

// Column x from the smaller to the larger y, both ends painted.
void Vline(Image& img, int x, int y0, int y1, Color c);

// The outline through all four corners, both ends included.
void Rect(Image& img, int x0, int y0, int x1, int y1, Color c);

// Draws UTF-8 text s with the pen starting at (x, y), y being the baseline.
// Glyph coverage is composited over the existing pixels in colour c.
void Text(Image& img, Face& face, int x, int y, std::string_view s, Color c);

// The advance width of s, rounded up to whole pixels.
int Measure(Face& face, std::string_view s);

// 26.6 fixed point to whole pixels, rounded up.
constexpr int32_t CeilPixels(int32_t fixed) { return (fixed + 63) / 64; }

}  // namespace velandra::graph

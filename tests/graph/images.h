// Images that the PNG tests encode: rows that make each filter win
// somewhere, and noise that nothing compresses.
#pragma once

#include <cstdint>
#include <random>

#include "graph/draw.h"

namespace velandra::graph {

// Opaque rows that make each of None, Sub and Up win somewhere.
inline Image MixedRows(int w, int h, unsigned seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto v = static_cast<uint8_t>(rng());
      uint8_t g = static_cast<uint8_t>(y % 3 == 0 ? x : y % 3 == 1 ? y : v);
      img.Set(x, y, Color{g, static_cast<uint8_t>(v & 0x0f), static_cast<uint8_t>(x ^ y), 255});
    }
  }
  return img;
}

// Nothing to compress: the stream outgrows the first output buffer tried and
// one IDAT chunk.
inline Image WhiteNoise(int w, int h, unsigned seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = rng();
      img.Set(x, y,
              Color{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), 255});
    }
  }
  return img;
}

}  // namespace velandra::graph

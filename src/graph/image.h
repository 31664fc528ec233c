// An in-memory RGBA raster: 8 bits per channel, rows top to bottom, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velandra::graph {

struct Color {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  uint8_t A = 0;

  bool operator==(const Color&) const = default;
};

// A pixel position: x to the right, y downwards from the top-left corner.
struct Point {
  int X = 0;
  int Y = 0;
};

class Image {
 public:
  Image() = default;
  // A width × height image, every pixel transparent black. Negative sizes give an empty image.
  Image(int width, int height);

  // Makes the image width × height. Kept as it is when it already has that
  // size, pixels and all, so that a caller who paints every pixel reuses it
  // without clearing; otherwise like a new Image(width, height).
  void Reset(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // Both require contains(x, y).
  Color At(int x, int y) const;
  void Set(int x, int y, Color c);

  // The start of row y: Width() pixels of four bytes R, G, B, A.
  uint8_t* Row(int y) { return pix_.data() + offset(0, y); }
  const uint8_t* Row(int y) const { return pix_.data() + offset(0, y); }

 private:
  size_t offset(int x, int y) const {
    return (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pix_;
};

}  // namespace velandra::graph

#include "graph/image.h"

namespace velandra::graph {

Image::Image(int width, int height)
    : width_(width > 0 && height > 0 ? width : 0),
      height_(width > 0 && height > 0 ? height : 0),
      pix_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4) {}

void Image::Reset(int width, int height) {
  const bool valid = width > 0 && height > 0;
  if ((valid ? width : 0) == width_ && (valid ? height : 0) == height_) return;
  *this = Image(width, height);
}

Color Image::At(int x, int y) const {
  const uint8_t* p = pix_.data() + offset(x, y);
  return Color{p[0], p[1], p[2], p[3]};
}

void Image::Set(int x, int y, Color c) {
  uint8_t* p = pix_.data() + offset(x, y);
  p[0] = c.R;
  p[1] = c.G;
  p[2] = c.B;
  p[3] = c.A;
}

}  // namespace velandra::graph

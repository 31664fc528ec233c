// PNG encoding of an opaque RGBA image: 8-bit truecolour, deflate level 6.
#pragma once

#include "base/error.h"
#include "graph/image.h"
#include "graph/png_write.h"

namespace velandra::graph {

// Writes the whole PNG file of img to out. Refuses an empty image.
base::Status encodePNG(const Image& img, ByteSink& out);

}  // namespace velandra::graph

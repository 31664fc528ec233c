// PNG encoding of an opaque RGBA image as 8-bit truecolour. The encoder keeps
// no state between calls: any number of threads may encode at once.
//
//   graph::EncodePNG(img, sink);  // the settings the service uses
//   graph::EncodePNG(img, sink, {.Filter = graph::PNGFilter::PerRow,
//                                .Deflater = graph::PNGDeflater::Libdeflate, .Level = 6});
#pragma once

#include "base/byte_sink.h"
#include "base/error.h"
#include "graph/image.h"

namespace velandra::graph {

// The encoder writes the file's bytes to any sink: a file, a buffer, a counter.
using base::ByteSink;

// How each row is predicted before compression.
enum class PNGFilter {
  // Per row, the cheapest of None, Sub and Up by the sum of absolute residuals.
  PerRow,
  // The row above subtracted from every row: a little cheaper, a little larger.
  Up,
};

enum class PNGDeflater { ISAL, Libdeflate };

// The defaults are what the service writes: igzip's default level over rows
// filtered by Up.
struct PNGSettings {
  PNGFilter Filter = PNGFilter::Up;
  PNGDeflater Deflater = PNGDeflater::ISAL;
  // The library's own scale: ISA-L 0 to 3, libdeflate 0 to 12.
  int Level = 2;
};

// Writes the whole PNG file of img to out. Refuses an empty image.
base::Status EncodePNG(const Image& img, ByteSink& out, const PNGSettings& settings = {});

}  // namespace velandra::graph

#include "graph/png_write.h"

#include "graph/png_encode.h"

namespace velandra::graph {

base::Status WritePNG(const std::string& path, const Image& img) {
  return writeAtomic(path, [&img](ByteSink& out) { return encodePNG(img, out); });
}

}  // namespace velandra::graph

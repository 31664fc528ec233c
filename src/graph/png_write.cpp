#include "graph/png_write.h"

#include <spng.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

namespace velandra::graph {

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

base::Error pngError(int code) { return base::Error(fmt::format("png: {}", spng_strerror(code))); }

struct Stream {
  ByteSink* sink;
  std::optional<base::Error> error;
};

int writeChunk(spng_ctx*, void* user, void* data, size_t size) {
  auto* s = static_cast<Stream*>(user);
  auto st = s->sink->write({static_cast<const uint8_t*>(data), size});
  if (st) return 0;
  s->error = st.error();
  return SPNG_IO_ERROR;
}

base::Status encode(const Image& img, ByteSink& sink) {
  if (img.empty()) {
    return base::fail(
        fmt::format("png: tamaño de imagen no válido: {}x{}", img.width(), img.height()));
  }
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return base::fail("png: sin memoria");
  Stream stream{&sink, std::nullopt};
  spng_set_png_stream(ctx.get(), writeChunk, &stream);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(img.width());
  ihdr.height = static_cast<uint32_t>(img.height());
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return base::fail(pngError(rc));
  size_t size = static_cast<size_t>(img.width()) * static_cast<size_t>(img.height()) * 4;
  int rc = spng_encode_image(ctx.get(), img.row(0), size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (stream.error) return base::fail(*stream.error);
  if (rc) return base::fail(pngError(rc));
  return {};
}

}  // namespace

base::Status WritePNG(const std::string& path, const Image& img) {
  return writeAtomic(path, [&img](ByteSink& sink) { return encode(img, sink); });
}

}  // namespace velandra::graph

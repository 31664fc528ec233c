#include "support/png.h"

#include <spng.h>

#include <filesystem>

namespace velandra::support {
namespace {

const std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
const std::string_view kIEND("\0\0\0\0IEND\xae\x42\x60\x82", 12);

std::set<std::string> pngNames(const std::string& dir, bool temporary) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename();
    if (!name.ends_with(".png")) continue;
    bool isTemp = name.starts_with(".velandra-tmp-");
    if (temporary ? isTemp : !name.starts_with(".")) out.insert(name);
  }
  return out;
}

}  // namespace

Decoded DecodePNG(std::string_view bytes) {
  Decoded d;
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) {
    d.Error = "spng_ctx_new";
    return d;
  }
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx, &ihdr);
  size_t size = 0;
  if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (rc == 0) {
    d.RGBA.resize(size);
    rc = spng_decode_image(ctx, d.RGBA.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  // The rest of the stream, IEND included, must be well formed too.
  if (rc == 0) rc = spng_decode_chunks(ctx);
  if (rc != 0) d.Error = std::string("spng: ") + spng_strerror(rc);
  d.Width = ihdr.width;
  d.Height = ihdr.height;
  d.BitDepth = ihdr.bit_depth;
  d.ColorType = ihdr.color_type;
  d.Interlace = ihdr.interlace_method;
  spng_ctx_free(ctx);
  return d;
}

Decoded DecodePNG(const std::vector<uint8_t>& bytes) {
  return DecodePNG(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool IsCompletePNG(std::string_view bytes) {
  return bytes.size() > kSignature.size() + kIEND.size() && bytes.starts_with(kSignature) &&
         bytes.ends_with(kIEND);
}

std::string PNGProblem(std::string_view bytes, uint32_t width, uint32_t height) {
  if (!bytes.ends_with(kIEND)) return "no termina en IEND (" + std::to_string(bytes.size()) + " B)";
  Decoded d = DecodePNG(bytes);
  if (!d.Error.empty()) return d.Error;
  if (d.Width != width || d.Height != height) {
    return "tamaño " + std::to_string(d.Width) + "x" + std::to_string(d.Height);
  }
  return "";
}

std::set<std::string> Images(const std::string& dir) { return pngNames(dir, false); }
std::set<std::string> TempImages(const std::string& dir) { return pngNames(dir, true); }

}  // namespace velandra::support

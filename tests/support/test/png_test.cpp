#include "support/png.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velandra::support {
namespace {

// An RGBA image of `w` x `h` encoded by libspng itself, with pixels that
// differ from row to row.
std::string encoded(uint32_t w, uint32_t h, std::vector<uint8_t>* pixels = nullptr) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 / 3);
  if (pixels != nullptr) *pixels = rgba;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  int rc = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  EXPECT_EQ(rc, 0) << spng_strerror(rc);
  size_t size = 0;
  void* out = spng_get_png_buffer(ctx, &size, &rc);
  std::string bytes(static_cast<const char*>(out), size);
  std::free(out);
  spng_ctx_free(ctx);
  return bytes;
}

TEST(PNG, AWholeImageDecodesToItsPixels) {
  std::vector<uint8_t> pixels;
  const std::string bytes = encoded(1200, 450, &pixels);
  Decoded d = DecodePNG(bytes);
  EXPECT_EQ(d.Error, "");
  EXPECT_EQ(d.Width, 1200u);
  EXPECT_EQ(d.Height, 450u);
  EXPECT_EQ(d.BitDepth, 8);
  EXPECT_EQ(d.RGBA, pixels);
  EXPECT_TRUE(IsCompletePNG(bytes));
  EXPECT_EQ(PNGProblem(bytes), "");
}

TEST(PNG, ProblemsAreNamed) {
  const std::string whole = encoded(1200, 450);
  EXPECT_EQ(PNGProblem(whole.substr(0, whole.size() / 2)),
            "no termina en IEND (" + std::to_string(whole.size() / 2) + " B)");
  EXPECT_FALSE(IsCompletePNG(whole.substr(0, whole.size() - 1)));
  EXPECT_FALSE(IsCompletePNG(whole.substr(1)));
  EXPECT_EQ(PNGProblem(encoded(10, 20)), "tamaño 10x20");
  // A flipped bit inside the image data breaks its chunk's CRC.
  std::string damaged = whole;
  damaged[damaged.size() / 2] ^= 0x10;
  EXPECT_TRUE(IsCompletePNG(damaged));
  EXPECT_NE(PNGProblem(damaged), "");
  EXPECT_NE(DecodePNG(damaged).Error, "");
}

TEST(PNG, ImagesAndTemporariesOfAnOutputDirectory) {
  TempDir dir;
  for (const char* name : {"eth0-dia.png", "eth0-mes.png", ".velandra-tmp-12.png", ".oculta.png",
                           "notas.txt", ".velandra-tmp-3.png.old"}) {
    dir.Write(name, "x");
  }
  EXPECT_EQ(Images(dir.Path()), (std::set<std::string>{"eth0-dia.png", "eth0-mes.png"}));
  EXPECT_EQ(TempImages(dir.Path()), (std::set<std::string>{".velandra-tmp-12.png"}));
  EXPECT_TRUE(Images(dir.File("falta")).empty());
}

}  // namespace
}  // namespace velandra::support

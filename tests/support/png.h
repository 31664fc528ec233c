// Reading back the PNG files the service writes, with a decoder independent
// of the encoder under test (libspng, which checks every CRC), and the
// checks the tests make of an output directory's images.
//
//   support::Decoded d = support::DecodePNG(support::ReadFile(path));
//   ASSERT_EQ(d.Error, "");
//   EXPECT_EQ(support::PNGProblem(bytes), "");      // whole, 1200 x 450
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velandra::support {

// The colour type of an 8-bit RGB file without alpha.
inline constexpr uint8_t kTruecolor = 2;

struct Decoded {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t Interlace = 0;
  // Four bytes a pixel, row after row.
  std::vector<uint8_t> RGBA;
  // Empty when the whole stream, IEND included, decoded.
  std::string Error;
};

Decoded DecodePNG(std::string_view bytes);
Decoded DecodePNG(const std::vector<uint8_t>& bytes);

// Whether `bytes` start with the PNG signature and end with the IEND chunk:
// a file written to its end, whatever its content.
bool IsCompletePNG(std::string_view bytes);

// Empty when `bytes` is a whole PNG of `width` x `height` that decodes; else
// what is wrong, in words for a failure message.
std::string PNGProblem(std::string_view bytes, uint32_t width = 1200, uint32_t height = 450);

// The images of an output directory: visible names ending in ".png".
std::set<std::string> Images(const std::string& dir);
// Leftover temporary images of an output directory (".velandra-tmp-*.png").
std::set<std::string> TempImages(const std::string& dir);

}  // namespace velandra::support

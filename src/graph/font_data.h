// The bytes of the two embedded TrueType fonts, generated at build time.
#pragma once

#include <cstddef>
#include <span>

namespace velandra::graph {

extern const unsigned char kFontRegular[];
extern const size_t kFontRegularSize;
extern const unsigned char kFontBold[];
extern const size_t kFontBoldSize;

// Open Sans Regular (weight 400).
inline std::span<const unsigned char> RegularFont() { return {kFontRegular, kFontRegularSize}; }
// Open Sans Semibold (weight 600).
inline std::span<const unsigned char> BoldFont() { return {kFontBold, kFontBoldSize}; }

}  // namespace velandra::graph

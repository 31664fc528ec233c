// White-space trimming for the small text files the kernel exposes.
#pragma once

#include <string_view>

namespace velandra::collector {

// `text` without leading and trailing white space: ASCII white space and the
// Unicode White_Space characters encoded in UTF-8.
std::string_view TrimSpace(std::string_view text);

}  // namespace velandra::collector

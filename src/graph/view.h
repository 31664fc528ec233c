// The names of a view's image files.
#pragma once

#include <string>
#include <string_view>

#include "traffic/view.h"

namespace velandra::graph {

// FileBase "-" Suffix ".png", without a directory: "eth0-dia.png".
std::string ImageFileName(std::string_view file_base, const traffic::View& view);

}  // namespace velandra::graph

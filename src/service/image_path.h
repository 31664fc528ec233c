// Where an interface's image for one view lives in the output directory.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "traffic/view.h"

namespace velandra::service {

// OutputDir "/" FileBase "-" Suffix ".png". The file base comes from the
// database; one that would reach outside the output directory (empty, or
// holding '/' or NUL) cannot be one the store made, so it gives an error
// instead of a path.
base::Result<std::string> imagePath(std::string_view output_dir, std::string_view file_base,
                                    const traffic::View& view);

}  // namespace velandra::service

// The rule that turns a request path into the name of an image file; the
// names themselves are the output directory's (outdir/names.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velandra::web {

// Turns a decoded request path into the name of a servable image file inside
// the directory, or refuses it: the result never holds "/", "\" or NUL, never
// begins with ".", and is always base-dia.png, base-mes.png or base-anual.png
// (legacy endings rewritten).
std::optional<std::string> CleanName(std::string_view path);

// The path of `name` inside `dir`; an empty `dir` is the working directory.
std::string InDir(std::string_view dir, std::string_view name);

}  // namespace velandra::web

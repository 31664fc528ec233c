// Lexical path handling: cleaning, joining and making absolute, without
// asking the file system (symbolic links are not followed).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velandra::base {

// The shortest equivalent path: no repeated or trailing slashes, no "." and
// no resolvable ".." elements; "" gives ".".
std::string CleanPath(std::string_view path);

// `dir` and `name` joined by a slash and cleaned; an empty part is left out.
std::string JoinPath(std::string_view dir, std::string_view name);

// The directory part of `path` as written, without cleaning: "." for a bare
// name, "/" for a name in the root, "a/b" for "a/b/c.png".
std::string DirOf(std::string_view path);

// The cleaned absolute form: relative paths are taken from the working directory.
Result<std::string> AbsPath(std::string_view path);

}  // namespace velandra::base

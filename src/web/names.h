// The image file names the web view knows, and the rule that turns a request
// path into one of them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velandra::web {

// The view suffixes in view order; an image name ends in "-" + suffix + ".png".
// A copy of the graph module's view table, so that web depends on base alone.
inline constexpr std::array<std::string_view, 3> viewSuffixes{"dia", "mes", "anual"};

// Endings of the earlier English naming and their current equivalents.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> legacySuffixes{{
    {"-day.png", "-dia.png"},
    {"-month.png", "-mes.png"},
    {"-year.png", "-anual.png"},
}};

// The ending "-" + suffix + ".png" of a view suffix.
std::string imageEnding(std::string_view suffix);

// The position in viewSuffixes of the view whose image `name` is, when `name`
// is such an image with a non-empty base.
std::optional<size_t> viewOfImage(std::string_view name);

// Turns a decoded request path into the name of a servable image file inside
// the directory, or refuses it: the result never holds "/", "\" or NUL, never
// begins with ".", and is always base-dia.png, base-mes.png or base-anual.png
// (legacy endings rewritten).
std::optional<std::string> cleanName(std::string_view path);

// The path of `name` inside `dir`; an empty `dir` is the working directory.
std::string inDir(std::string_view dir, std::string_view name);

}  // namespace velandra::web

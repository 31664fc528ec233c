#include "web/names.h"

namespace velandra::web {

std::string imageEnding(std::string_view suffix) {
  std::string ending = "-";
  ending += suffix;
  ending += ".png";
  return ending;
}

std::optional<size_t> viewOfImage(std::string_view name) {
  for (size_t i = 0; i < viewSuffixes.size(); ++i) {
    const std::string ending = imageEnding(viewSuffixes[i]);
    if (name.size() > ending.size() && name.ends_with(ending)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> cleanName(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty() || path.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  if (path.starts_with('.')) return std::nullopt;

  std::string name(path);
  for (const auto& [legacy, current] : legacySuffixes) {
    if (name.ends_with(legacy)) {
      name.replace(name.size() - legacy.size(), legacy.size(), current);
      break;
    }
  }
  if (!viewOfImage(name)) return std::nullopt;
  return name;
}

std::string inDir(std::string_view dir, std::string_view name) {
  std::string path(dir.empty() ? "." : dir);
  path += '/';
  path += name;
  return path;
}

}  // namespace velandra::web

#include "web/names.h"

#include "outdir/names.h"

namespace velandra::web {

std::optional<std::string> CleanName(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty() || path.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  if (path.starts_with('.')) return std::nullopt;

  std::string name = outdir::CurrentImageName(path).value_or(std::string(path));
  if (!outdir::ViewOfImage(name)) return std::nullopt;
  return name;
}

std::string InDir(std::string_view dir, std::string_view name) {
  std::string path(dir.empty() ? "." : dir);
  path += '/';
  path += name;
  return path;
}

}  // namespace velandra::web

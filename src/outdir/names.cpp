#include "outdir/names.h"

#include "base/path.h"

namespace velandra::outdir {

std::string ImageFileName(std::string_view fileBase, const traffic::View& view) {
  std::string name;
  name.reserve(fileBase.size() + 1 + view.Suffix.size() + 4);
  name.append(fileBase).append("-").append(view.Suffix).append(".png");
  return name;
}

base::Result<std::string> ImagePath(std::string_view outputDir, std::string_view fileBase,
                                    const traffic::View& view) {
  if (fileBase.empty() || fileBase.find('/') != std::string_view::npos ||
      fileBase.find('\0') != std::string_view::npos) {
    return base::Fail("nombre de archivo no válido");
  }
  return base::JoinPath(outputDir, ImageFileName(fileBase, view));
}

std::string ImageEnding(const traffic::View& view) { return ImageFileName("", view); }

std::optional<size_t> ViewOfImage(std::string_view name) {
  const auto& views = traffic::Views();
  for (size_t i = 0; i < views.size(); ++i) {
    const std::string ending = ImageEnding(views[i]);
    if (name.size() > ending.size() && name.ends_with(ending)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> CurrentImageName(std::string_view name) {
  for (const traffic::View& view : traffic::Views()) {
    if (view.LegacySuffix.empty()) continue;
    const std::string legacy = "-" + view.LegacySuffix + ".png";
    if (!name.ends_with(legacy)) continue;
    std::string current(name.substr(0, name.size() - legacy.size()));
    return current + ImageEnding(view);
  }
  return std::nullopt;
}

bool IsTempImage(std::string_view name) {
  return name.starts_with(kTempPrefix) && name.ends_with(kTempSuffix);
}

std::string IndexPagePath(std::string_view outputDir) {
  return base::JoinPath(outputDir, kIndexPage);
}

std::string OutputLockFileName(std::string_view outputDir) {
  return base::JoinPath(outputDir, ".velandra.lock");
}

std::string HistoryFileName(std::string_view stateDir) {
  return base::JoinPath(stateDir, kHistoryFile);
}

std::string HistoryRestoreFileName(std::string_view stateDir) {
  return HistoryFileName(stateDir) + ".restaurando";
}

std::string StateLockFileName(std::string_view stateDir) {
  return base::JoinPath(stateDir, "lock");
}

}  // namespace velandra::outdir

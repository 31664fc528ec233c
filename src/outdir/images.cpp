#include "outdir/images.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "outdir/names.h"
#include "traffic/view.h"

namespace velandra::outdir {

std::vector<RemoveFailure> RemoveImages(std::string_view outputDir, std::string_view fileBase) {
  std::vector<RemoveFailure> failures;
  for (const traffic::View& view : traffic::Views()) {
    auto path = ImagePath(outputDir, fileBase, view);
    if (!path) {
      std::string named(outputDir);
      named += '/';
      named += ImageFileName(fileBase, view);
      failures.push_back({std::move(named), path.error()});
      continue;
    }
    if (::unlink(path->c_str()) == 0) continue;
    int code = errno;
    // An image that was never drawn is no fault.
    if (code == ENOENT) continue;
    failures.push_back({*path, base::PathError("remove", *path, code)});
  }
  return failures;
}

namespace {

// Whether `entry` of the open directory `dfd` is a regular file, not following links.
bool isRegular(int dfd, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_REG;
  struct stat st {};
  return ::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> ImageBases(const std::string& outputDir) {
  std::unordered_set<std::string> bases;
  DIR* dir = ::opendir(outputDir.c_str());
  if (dir == nullptr) return {};
  int dfd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    auto view = ViewOfImage(name);
    if (!view || !isRegular(dfd, entry)) continue;
    name.remove_suffix(ImageEnding(traffic::Views()[*view]).size());
    bases.emplace(name);
  }
  ::closedir(dir);
  return {bases.begin(), bases.end()};
}

void RemoveTemps(const std::string& outputDir) {
  DIR* dir = ::opendir(outputDir.c_str());
  if (dir == nullptr) return;
  int dfd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!IsTempImage(name)) continue;
    if (isRegular(dfd, entry)) ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace velandra::outdir

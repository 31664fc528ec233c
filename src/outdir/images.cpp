#include "outdir/images.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

void RemoveTemps(const std::string& outputDir) {
  DIR* dir = ::opendir(outputDir.c_str());
  if (dir == nullptr) return;
  int dfd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!IsTempImage(name)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace velandra::outdir

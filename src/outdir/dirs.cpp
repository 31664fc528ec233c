#include "outdir/dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace velandra::outdir {
namespace {

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Status MakeDirs(const std::string& path, mode_t mode) {
  if (isDir(path)) return {};
  // Walk down from the root so that each missing component gets `mode`.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    int code = errno;
    if (code == EEXIST && isDir(prefix)) continue;
    if (code == EEXIST) code = ENOTDIR;
    return base::Fail(base::PathError("mkdir", prefix, code));
  }
  return {};
}

}  // namespace velandra::outdir

#include "informe/output_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/path.h"

namespace velandra::informe {
namespace {

// The kernel's own bound on links followed in one lookup.
constexpr int kMaxLinks = 40;

}  // namespace

base::Result<OutputTarget> ResolveOutput(const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0) {
    // Opened through its own name: /dev/stdout leads through /proc to a
    // descriptor, not to a name that could be followed by hand.
    if (!S_ISREG(target.st_mode)) return OutputTarget{path, true};
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) return OutputTarget{real.get(), false};
    return base::Fail(base::PathError("realpath", path, errno));
  }
  // A new name, or links that lead to one: followed by hand to the name the
  // report then creates.
  std::string at = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // A new name, or one whose directory is missing: the write says which.
      return OutputTarget{at, false};
    }
    if (!S_ISLNK(st.st_mode)) return OutputTarget{at, !S_ISREG(st.st_mode)};
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return base::Fail(base::PathError("readlink", at, errno));
    target.resize(static_cast<size_t>(n));
    at = !target.empty() && target.front() == '/' ? target : base::DirOf(at) + "/" + target;
  }
  return base::Fail(base::PathError("open", path, ELOOP));
}

}  // namespace velandra::informe

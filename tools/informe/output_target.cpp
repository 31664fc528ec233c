#include "informe/output_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/path.h"
#include "base/quote.h"
#include "outdir/names.h"

namespace velandra::informe {
namespace {

// The kernel's own bound on links followed in one lookup.
constexpr int kMaxLinks = 40;

std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` with every link resolved: the name itself where it exists, else the
// nearest directory above it that does, with the rest as written.
std::string resolvedAsFarAsItExists(const std::string& path) {
  std::string rest;
  for (std::string at = path;;) {
    if (std::string real = realPath(at); !real.empty()) return base::JoinPath(real, rest);
    std::string up = base::DirOf(at);
    if (up == at) return base::JoinPath(at, rest);
    rest = base::JoinPath(baseName(at), rest);
    at = up;
  }
}

bool sameNode(const std::string& a, const struct stat& b) {
  struct stat st {};
  return ::stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

// Whether `real` (links resolved) is `dir` or lies below it: by the
// directory's device and inode where it exists, so that another mount of it
// counts too, else by the names.
bool inside(const std::string& real, const std::string& dir) {
  struct stat d {};
  if (::stat(dir.c_str(), &d) != 0) {
    std::string clean = base::CleanPath(dir);
    return real == clean || real.starts_with(clean == "/" ? clean : clean + "/");
  }
  for (std::string at = real;;) {
    if (sameNode(at, d)) return true;
    std::string up = base::DirOf(at);
    if (up == at) return false;
    at = up;
  }
}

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

base::Status RefuseServiceFiles(const std::string& path, const std::string& stateDir) {
  auto target = ResolveOutput(path);
  // A loop of links: the write says so.
  if (!target) return {};
  std::string real = resolvedAsFarAsItExists(target->Path);
  std::string given = "-salida " + base::QuoteIfNeeded(path);
  std::string realState = resolvedAsFarAsItExists(stateDir);
  if (inside(real, realState)) {
    return base::Fail(given + " está dentro del directorio del historial (" + stateDir +
                      "): el informe sustituiría un fichero del servicio; escríbalo fuera de él");
  }
  std::string history = realPath(outdir::HistoryFileName(stateDir));
  struct stat h {};
  bool historyExists = !history.empty() && ::stat(history.c_str(), &h) == 0;
  for (const char* companion : {"", "-wal", "-shm", "-journal"}) {
    if (history.empty()) break;
    std::string name = history + companion;
    if (real == name || (*companion == '\0' && historyExists && sameNode(real, h))) {
      return base::Fail(given + " lleva al historial del servicio (" + name +
                        "): el informe lo sustituiría; indique otro fichero");
    }
  }
  std::string lock = baseName(outdir::OutputLockFileName("."));
  if (baseName(real) == lock || baseName(base::CleanPath(path)) == lock) {
    return base::Fail(given + " es el fichero de bloqueo de un directorio de salida de velandra (" +
                      lock + "): indique otro fichero");
  }
  return {};
}

}  // namespace velandra::informe

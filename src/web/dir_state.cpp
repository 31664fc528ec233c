#include "web/dir_state.h"

#include <sys/stat.h>

#include <ctime>

#include <fmt/format.h>

namespace velandra::web {
namespace {

// Longer than any file system's time stamp step.
constexpr int64_t kSettledNanos = 3'000'000'000;

int64_t nanos(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::optional<std::string> ListingKey(const std::string& dir) {
  struct stat st;
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  // The kernel's own real-time clock, the one it stamps the directory by,
  // whatever clock the web view answers by.
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t changed = std::max(nanos(st.st_mtim), nanos(st.st_ctim));
  // A clock set back since the change leaves the change "in the future": not trusted either.
  if (changed > nanos(now) - kSettledNanos) return std::nullopt;
  return fmt::format("{}:{}:{}:{}", st.st_dev, st.st_ino, nanos(st.st_mtim), nanos(st.st_ctim));
}

}  // namespace velandra::web

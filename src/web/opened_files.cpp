#include "web/opened_files.h"

#include <cstdint>
#include <unordered_map>

namespace velandra::web {
namespace {

// A directory of graphs for a few hundred interfaces; past it the table
// starts over rather than grow without end.
constexpr size_t kMostPaths = 1024;

struct Version {
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t ChangedSeconds = 0;
  int64_t ChangedNanos = 0;

  static Version Of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  }
  bool operator==(const Version&) const = default;
};

std::unordered_map<std::string, Version>& opened() {
  thread_local std::unordered_map<std::string, Version> table;
  return table;
}

}  // namespace

void NoteOpened(const std::string& path, const struct stat& st) {
  auto& table = opened();
  if (auto it = table.find(path); it != table.end()) {
    it->second = Version::Of(st);
    return;
  }
  if (table.size() >= kMostPaths) table.clear();
  table.emplace(path, Version::Of(st));
}

bool StillOpens(const std::string& path, const struct stat& st) {
  const auto& table = opened();
  const auto it = table.find(path);
  return it != table.end() && it->second == Version::Of(st);
}

}  // namespace velandra::web

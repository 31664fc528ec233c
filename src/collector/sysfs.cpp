#include "collector/sysfs.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/quote.h"
#include "collector/read_file.h"
#include "collector/trim.h"

namespace velandra::collector {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

base::Result<std::vector<std::string>> listSorted(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return base::Fail(base::PathError("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return base::Fail(base::PathError("readdirent", dir, errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// `root` without trailing separators, so that "a/" and "a" name the same files.
std::string withoutTrailingSlash(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (path != "/") path.push_back('/');
  path.append(name);
  return path;
}

// A number too large for 64 bits leaves the largest 64-bit value beside the
// error; any other failure leaves 0.
base::Status parseUint(std::string_view text, uint64_t* value) {
  *value = 0;
  if (text.empty()) return base::Fail("número vacío");
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return base::Fail(fmt::format("número no válido {}", base::Quote(text)));
  }
  for (char c : text) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      *value = std::numeric_limits<uint64_t>::max();
      return base::Fail(fmt::format("número fuera de rango {}", base::Quote(text)));
    }
    v = v * 10 + digit;
  }
  *value = v;
  return {};
}

}  // namespace

base::Status ReadUint(const std::string& path, uint64_t* value) {
  *value = 0;
  auto content = ReadFile(path);
  if (!content) return base::Fail(content.error());
  return parseUint(TrimSpace(*content), value);
}

base::Result<std::vector<Counter>> SysfsReader::Read() {
  const std::string& root = Root.empty() ? std::string(kSysfsRoot) : Root;
  auto names = listSorted(root);
  if (!names) return base::Fail(base::Wrap(fmt::format("leyendo {}", root), names.error()));
  const std::string dir = withoutTrailingSlash(root);
  std::vector<Counter> counters;
  counters.reserve(names->size());
  for (const std::string& name : *names) {
    const std::string iface = join(dir, name);
    uint64_t index = 0;
    // The kernel's indexes are positive ints; anything past int64 is no index.
    if (!ReadUint(iface + "/ifindex", &index) ||
        index > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      continue;
    }
    Counter c;
    c.Name = name;
    c.Index = static_cast<int64_t>(index);
    // A failed read still leaves its value, which the sample keeps as the counter.
    c.RXOK = ReadUint(iface + "/statistics/rx_bytes", &c.RX).has_value();
    c.TXOK = ReadUint(iface + "/statistics/tx_bytes", &c.TX).has_value();
    counters.push_back(std::move(c));
  }
  return counters;
}

}  // namespace velandra::collector

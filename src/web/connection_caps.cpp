#include "web/connection_caps.h"

#include <sys/resource.h>

#include <algorithm>

namespace velandra::web {
namespace {

// What the rest of the process holds or may open at any moment, beside the
// web view's connections.
constexpr size_t kStandardStreams = 3;
constexpr size_t kLockFiles = 2;  // one in the output, one in the state directory
// At most four pooled SQLite connections, each with the database and its WAL
// open, the shared -shm, and a temporary file for a sort or a statement journal.
constexpr size_t kStore = 4 * 4;
// A netlink socket and its wake-up eventfd, for the reader's socket, the
// link watcher's subscription, and one more while a broken socket is
// replaced; the sysfs reader holds at most a directory and a file.
constexpr size_t kCounters = 3 * 2;
// A rendering pass: a temporary image open per drawing worker (12 at most
// today, 16 leaves room), and a listing of the output directory (leftover
// temporaries, removal of dropped interfaces' images).
constexpr size_t kRendering = 16 + 2;
// Time zone files read while labelling, the boot identity, the random
// device, a sanitizer's report: brief and small, but never absent.
constexpr size_t kLibraries = 16;
// The listening socket.
constexpr size_t kListener = 1;
// Per event loop: its epoll instance, its wake-up eventfd and its timerfd,
// plus the directory that an index request on it lists.
constexpr size_t kPerLoop = 3 + 1;

// Below this the web view would be useless; a host whose limit cannot even
// hold the reserve is short of descriptors whatever the web view does.
constexpr size_t kFewestConnections = 4;
// Beyond a limit's worth of descriptors, memory is what idle connections
// cost: a few KiB each in the server and in the kernel.
constexpr size_t kMostConnections = 16384;
// No client address may hold more than this share of the connections, so
// that others still find room while one holds all it can.
constexpr size_t kClientShare = 4;

}  // namespace

size_t ReservedDescriptors(size_t loops) {
  return kStandardStreams + kLockFiles + kStore + kCounters + kRendering + kLibraries + kListener +
         kPerLoop * loops + kDescriptorsPerConnection * kClosingAtOnce;
}

ConnectionCaps CapsForDescriptors(uint64_t limit, size_t loops) {
  const uint64_t reserve = ReservedDescriptors(loops);
  const uint64_t spare = limit > reserve ? limit - reserve : 0;
  const size_t total = static_cast<size_t>(std::clamp<uint64_t>(
      spare / kDescriptorsPerConnection, kFewestConnections, kMostConnections));
  return {.Total = total, .PerClient = std::max<size_t>(1, total / kClientShare)};
}

uint64_t DescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  return lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : lim.rlim_cur;
}

}  // namespace velandra::web

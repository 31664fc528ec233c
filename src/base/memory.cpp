#include "base/memory.h"

#include <malloc.h>
#include <sched.h>

namespace velandra::base {
namespace {

constexpr int kArenas = 2;
// Blocks from this size on get a mapping of their own. glibc's default moves
// its threshold up to the largest block freed, which lets 2 MB images and
// their encoder buffers pile up in the arenas.
constexpr int kMapThreshold = 256 * 1024;

}  // namespace

int UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

void LimitMallocArenas() {
  ::mallopt(M_ARENA_MAX, kArenas);
  ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
}

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace velandra::base

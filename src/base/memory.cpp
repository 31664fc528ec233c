#include "base/memory.h"

#include <malloc.h>
#include <sched.h>

namespace velandra::base {
namespace {

constexpr int kArenas = 2;

}  // namespace

int UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

void LimitMallocArenas() { ::mallopt(M_ARENA_MAX, kArenas); }

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace velandra::base

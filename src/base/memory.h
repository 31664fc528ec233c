// How the process uses the heap and the CPUs it may run on.
//
//   base::LimitMallocArenas();          // once, before any thread starts
//   int workers = std::min(base::UsableCPUs(), 8);
//   ...                                 // a burst of allocations
//   base::ReturnFreedMemory();          // between bursts
#pragma once

namespace velandra::base {

// The CPUs this process may run on, from its affinity mask (so a service held
// to fewer CPUs by its manager or by taskset sees only those); at least 1.
int UsableCPUs();

// glibc gives each thread that allocates an arena of its own, up to eight per
// CPU, and never gives one back, so a pool of drawing threads would leave
// their freed heap spread over many arenas between passes. Two serve the
// threads well enough. Call before any thread starts.
void LimitMallocArenas();

// Hands the free pages of every arena back to the system, after a burst of
// work whose memory is not needed until the next one. (glibc keeps freed
// blocks for reuse, which spares the burst its page faults.)
void ReturnFreedMemory();

}  // namespace velandra::base

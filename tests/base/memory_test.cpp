#include "base/memory.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace velandra::base {
namespace {

// The count follows the affinity mask, not the machine: a thread held to some
// of the CPUs it could use sees only those.
TEST(UsableCPUsTest, FollowsTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const int allowed = CPU_COUNT(&all);
  EXPECT_EQ(UsableCPUs(), allowed);

  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  for (size_t keep = 1; keep <= cpus.size(); ++keep) {
    int seen = 0;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < keep; ++i) CPU_SET(cpus[i], &some);
      if (::pthread_setaffinity_np(::pthread_self(), sizeof some, &some) != 0) return;
      seen = UsableCPUs();
    }).join();
    EXPECT_EQ(seen, static_cast<int>(keep));
  }
}

}  // namespace
}  // namespace velandra::base

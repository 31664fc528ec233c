// Bounded polling: the one way tests wait for something another thread or
// process brings about.
//
//   ASSERT_TRUE(support::WaitUntil([&] { return Exists(lock); }, 30s));
#pragma once

#include <chrono>
#include <thread>

namespace velandra::support {

// Checks `ready` every `every` for at most `limit`; whether it came true.
template <typename Pred>
bool WaitUntil(Pred ready, std::chrono::milliseconds limit,
               std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(every);
  }
  return ready();
}

}  // namespace velandra::support

// SIGINT and SIGTERM as a cancellation: the first one cancels a context, and
// later ones are absorbed for as long as the object lives.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

#include "base/context.h"

namespace velandra {

class StopSignals {
 public:
  // Blocks both signals in the calling thread, so every thread started after
  // this inherits the mask and only the signal thread ever takes them. Make
  // it before any other thread exists.
  explicit StopSignals(base::ContextPtr root);
  // Stops the signal thread. The signals stay blocked, so one that arrives
  // while the process is exiting cannot change its exit status.
  ~StopSignals();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void loop();

  base::ContextPtr root_;
  sigset_t set_{};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace velandra

#include "stop_signals.h"

#include <pthread.h>

namespace velandra {

StopSignals::StopSignals(base::ContextPtr root) : root_(std::move(root)) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  thread_ = std::thread([this] { loop(); });
}

StopSignals::~StopSignals() {
  stopping_.store(true);
  // A signal aimed at the thread itself wakes its sigwait without touching the rest of the process.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void StopSignals::loop() {
  for (;;) {
    int sig = 0;
    if (sigwait(&set_, &sig) != 0) continue;
    if (stopping_.load()) return;
    // Cancelling twice does nothing, which is what absorbs the later signals.
    root_->Cancel();
  }
}

}  // namespace velandra

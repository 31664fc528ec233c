#include "collector/update_queue.h"

namespace velandra::collector {

bool UpdateQueue::Push(Update update) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return closed_ || updates_.size() < kCapacity; });
  if (closed_) return false;
  updates_.push_back(std::move(update));
  lock.unlock();
  changed_.notify_all();
  return true;
}

UpdateQueue::Next UpdateQueue::Pop(Update& out) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return interrupted_ || closed_ || !updates_.empty(); });
  if (interrupted_) return Next::Interrupted;
  if (updates_.empty()) return Next::Closed;
  out = std::move(updates_.front());
  updates_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return Next::Update;
}

void UpdateQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

void UpdateQueue::Interrupt() {
  {
    std::lock_guard lock(mu_);
    interrupted_ = true;
  }
  changed_.notify_all();
}

}  // namespace velandra::collector

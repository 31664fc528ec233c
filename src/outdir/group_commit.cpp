#include "outdir/group_commit.h"

#include <system_error>

namespace velandra::outdir {

GroupCommit::GroupCommit(size_t groupSize, GroupSync sync, int committers)
    : groupSize_(groupSize > 0 ? groupSize : 1), sync_(sync) {
  for (int i = 0; i < committers; ++i) {
    try {
      committers_.emplace_back([this] { commitHandedOver(); });
    } catch (const std::system_error&) {
      // Those started are enough; with none, each group is committed where it fills.
      break;
    }
  }
}

GroupCommit::~GroupCommit() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  handedOver_.notify_all();
  committers_.clear();
}

void GroupCommit::Add(StagedImage image, Done done) {
  Pending full;
  {
    std::lock_guard lock(mu_);
    pending_.Images.push_back(std::move(image));
    pending_.Dones.push_back(std::move(done));
    if (pending_.Images.size() < groupSize_) return;
    full = std::exchange(pending_, {});
    if (waiting_.size() < committers_.size()) {
      waiting_.push_back(std::move(full));
      handedOver_.notify_one();
      return;
    }
  }
  commit(std::move(full));
}

void GroupCommit::Flush() {
  Pending rest;
  {
    std::lock_guard lock(mu_);
    rest = std::exchange(pending_, {});
  }
  if (!rest.Images.empty()) commit(std::move(rest));
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return waiting_.empty() && committing_ == 0; });
}

void GroupCommit::commitHandedOver() {
  std::unique_lock lock(mu_);
  for (;;) {
    handedOver_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
    if (waiting_.empty()) return;
    Pending group = std::move(waiting_.front());
    waiting_.pop_front();
    ++committing_;
    lock.unlock();
    commit(std::move(group));
    lock.lock();
    --committing_;
    if (waiting_.empty() && committing_ == 0) idle_.notify_all();
  }
}

void GroupCommit::commit(Pending group) {
  // Groups of different threads commit at once: their waits for the disk
  // overlap, as the kernel joins syncs that arrive together.
  std::vector<base::Status> done = CommitImages(group.Images, sync_);
  for (size_t i = 0; i < done.size(); ++i) group.Dones[i](done[i]);
}

}  // namespace velandra::outdir

#include "outdir/group_commit.h"

#include <system_error>

namespace velandra::outdir {

GroupCommit::GroupCommit(size_t groupSize, GroupSync sync, int committers)
    : groupSize_(groupSize > 0 ? groupSize : 1), sync_(sync) {
  for (int i = 0; i < committers; ++i) {
    try {
      committers_.emplace_back([this] { syncHandedOver(); });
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
  jobsReady_.notify_all();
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
    if (groupsHandedOver_ < 2 * committers_.size()) return handOver(std::move(full));
  }
  commit(std::move(full));
}

void GroupCommit::Flush() {
  Pending rest;
  std::unique_lock lock(mu_);
  rest = std::exchange(pending_, {});
  if (!rest.Images.empty()) {
    if (committers_.empty()) {
      lock.unlock();
      commit(std::move(rest));
      lock.lock();
    } else {
      // The last group's syncs spread over the committing threads too.
      handOver(std::move(rest));
    }
  }
  idle_.wait(lock, [&] { return groupsHandedOver_ == 0; });
}

// Called with mu_ held.
void GroupCommit::handOver(Pending group) {
  auto handed = std::make_shared<HandedOver>();
  handed->Left = group.Images.size();
  handed->SyncErr.resize(group.Images.size());
  handed->Group = std::move(group);
  for (size_t i = 0; i < handed->Left; ++i) jobs_.emplace_back(handed, i);
  ++groupsHandedOver_;
  jobsReady_.notify_all();
}

void GroupCommit::syncHandedOver() {
  std::unique_lock lock(mu_);
  for (;;) {
    jobsReady_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
    if (jobs_.empty()) return;
    auto [handed, i] = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    StagedImage& image = handed->Group.Images[i];
    if (base::Status st = image ? image->SyncData() : base::Status{}; !st) {
      handed->SyncErr[i] = st.error();
      // Dropped: its temporary goes, its target stays.
      image.reset();
    }
    lock.lock();
    if (--handed->Left > 0) continue;
    lock.unlock();
    finish(*handed);
    lock.lock();
    if (--groupsHandedOver_ == 0) idle_.notify_all();
  }
}

void GroupCommit::finish(HandedOver& handed) {
  // Every image's data is synced or has failed: what is left is the renames
  // and the directory syncs.
  std::vector<base::Status> done = CommitImages(handed.Group.Images, sync_);
  for (size_t i = 0; i < done.size(); ++i) {
    if (handed.SyncErr[i]) done[i] = base::Fail(*handed.SyncErr[i]);
    handed.Group.Dones[i](done[i]);
  }
}

void GroupCommit::commit(Pending group) {
  // Groups of different threads commit at once: their waits for the disk
  // overlap, as the kernel joins syncs that arrive together.
  std::vector<base::Status> done = CommitImages(group.Images, sync_);
  for (size_t i = 0; i < done.size(); ++i) group.Dones[i](done[i]);
}

}  // namespace velandra::outdir

#include "outdir/group_commit.h"

namespace velandra::outdir {

void GroupCommit::Add(StagedImage image, Done done) {
  Pending full;
  {
    std::lock_guard lock(mu_);
    pending_.Images.push_back(std::move(image));
    pending_.Dones.push_back(std::move(done));
    if (pending_.Images.size() < groupSize_) return;
    full = std::exchange(pending_, {});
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
}

void GroupCommit::commit(Pending group) {
  // Groups of different threads commit at once: their waits for the disk
  // overlap, as the kernel joins syncs that arrive together.
  std::vector<base::Status> done = CommitImages(group.Images, sync_);
  for (size_t i = 0; i < done.size(); ++i) group.Dones[i](done[i]);
}

}  // namespace velandra::outdir

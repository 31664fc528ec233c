// Images from several threads put in place a group at a time: each thread
// stages its images (outdir::StageImage) and hands them over with what to do
// once each is in place or has failed; a full group is committed by the thread
// that filled it, so a pass waits for the disk once per group. At most one
// group per thread is committing while the next one fills; staged images hold
// no file descriptors, only their temporaries.
//
//   outdir::GroupCommit commits(outdir::kImageGroup);
//   commits.Add(std::move(*staged), [&](const base::Status& st) { ... });  // any thread
//   commits.Flush();   // the rest, once no thread adds any more
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "outdir/atomic_write.h"

namespace velandra::outdir {

// Images committed together. Large enough that the wait for the disk is paid
// once for many images, small enough that a pass of thousands of images keeps
// few temporaries at a time and shows its first images early.
inline constexpr size_t kImageGroup = 32;

class GroupCommit {
 public:
  // Called once per image on the committing thread, with its commit's result.
  using Done = std::function<void(const base::Status&)>;

  explicit GroupCommit(size_t groupSize = kImageGroup, GroupSync sync = GroupSync::EachFile)
      : groupSize_(groupSize > 0 ? groupSize : 1), sync_(sync) {}
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;
  // Whatever was never flushed is given up: temporaries removed, targets untouched.
  ~GroupCommit() = default;

  // Adds an image; when that fills the group, commits it on this thread.
  void Add(StagedImage image, Done done);
  // Commits the images added and not yet committed.
  void Flush();

 private:
  struct Pending {
    std::vector<StagedImage> Images;
    std::vector<Done> Dones;
  };
  void commit(Pending group);

  const size_t groupSize_;
  const GroupSync sync_;
  std::mutex mu_;
  Pending pending_;
};

}  // namespace velandra::outdir

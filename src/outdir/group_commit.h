// Images from several threads put in place a group at a time: each thread
// stages its images (outdir::StageImage) and hands them over with what to do
// once each is in place or has failed, so a pass waits for the disk once per
// group. A full group is committed by the thread that filled it or, given
// committing threads, by those while the threads that draw go on: each of
// them waits for one image's data at a time, whichever group it is of, and
// the one that sees a group's last image synced renames the group and syncs
// its directory. The waits for the disk then overlap with the drawing and
// with each other instead of stalling either. Staged images hold no file
// descriptors, only their temporaries.
//
//   outdir::GroupCommit commits(outdir::kImageGroup, outdir::GroupSync::EachFile, 4);
//   commits.Add(std::move(*staged), [&](const base::Status& st) { ... });  // any thread
//   commits.Flush();   // the rest, once no thread adds any more; waits for every group
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

  // With `committers` threads of its own, full groups are committed on those;
  // with none (or when no thread can be started), on the thread that fills them.
  explicit GroupCommit(size_t groupSize = kImageGroup, GroupSync sync = GroupSync::EachFile,
                       int committers = 0);
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;
  // Full groups already handed over are still committed; the images of the
  // group being filled are given up: temporaries removed, targets untouched.
  ~GroupCommit();

  // Adds an image; when that fills the group, commits it on this thread or
  // hands it to the committing threads. A thread that fills a group while
  // twice as many groups as there are committing threads are still being
  // committed commits it itself, so the temporaries in flight stay bounded.
  void Add(StagedImage image, Done done);
  // Commits the images added and not yet committed, and returns once every
  // group handed over is committed too.
  void Flush();

 private:
  struct Pending {
    std::vector<StagedImage> Images;
    std::vector<Done> Dones;
  };
  // A group with the committing threads: its images' data syncs still to
  // wait for, and the failures met so far.
  struct HandedOver {
    Pending Group;
    std::vector<std::optional<base::Error>> SyncErr;
    size_t Left = 0;
  };
  using Job = std::pair<std::shared_ptr<HandedOver>, size_t>;

  void commit(Pending group);
  void handOver(Pending group);
  void syncHandedOver();
  void finish(HandedOver& group);

  const size_t groupSize_;
  const GroupSync sync_;
  std::mutex mu_;
  std::condition_variable jobsReady_;
  std::condition_variable idle_;
  Pending pending_;
  // One image's data sync each, oldest group first.
  std::deque<Job> jobs_;
  size_t groupsHandedOver_ = 0;
  bool stopping_ = false;
  // Last: started once everything above is, joined first.
  std::vector<std::jthread> committers_;
};

}  // namespace velandra::outdir

// Crash-safe replacement of images in the output directory: a reader of a
// target never sees a partly written file, and after a crash each target holds
// its old image or its new one.
//
//   base::Status st = outdir::WriteAtomic(path, [&img](base::ByteSink& out) {
//     return graph::EncodePNG(img, out);
//   });
//
// A pass of many images waits for the disk once per group instead of once per
// image: stage each image, then commit them together.
//
//   std::vector<outdir::StagedImage> group;
//   auto staged = outdir::StageImage(path, write);   // or the image's own error
//   if (staged) group.push_back(std::move(*staged));
//   std::vector<base::Status> done = outdir::CommitImages(group);  // one per image
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/byte_sink.h"
#include "base/error.h"

namespace velandra::outdir {

// Writes the whole content of the image.
using WriteFn = std::function<base::Status(base::ByteSink&)>;

// Writes the whole content through `write` into a temporary file
// ".velandra-tmp-<digits>.png" beside path, through a 64 KiB buffer, makes it
// durable with mode 0644 whatever the process's umask, renames it over path
// and syncs the directory. On any failure before the rename the temporary file
// is removed and the target is left as it was. Fails with "creando temporal:
// ...", "codificando PNG: ..." (from `write`), "reemplazando <path>: ..." or
// the bare system error of flushing, changing the mode, syncing or closing the
// file, or of syncing the directory (the new image is then in place but its
// name may not survive a crash).
base::Status WriteAtomic(const std::string& path, const WriteFn& write);

// How a group's data reaches stable storage before its renames.
enum class GroupSync {
  // Each image's writeback starts as it is staged; the commit waits for each.
  EachFile,
  // One sync of the whole file system, other programs' data included.
  FileSystem,
};

// An image written whole under its temporary name, its writeback started, not
// yet in place. Dropped uncommitted, its temporary goes and its target stays.
using StagedImage = std::unique_ptr<base::AtomicFile>;

// The first half of WriteAtomic: the temporary beside path, written through
// `write`, with mode 0644. Fails as WriteAtomic does up to the sync, leaving
// nothing behind.
base::Result<StagedImage> StageImage(const std::string& path, const WriteFn& write,
                                     GroupSync sync = GroupSync::EachFile);

// The second half, for a whole group: waits until every image's data is on
// stable storage, renames each over its target in order, then syncs each
// directory once. One result per image, in the group's order; an image whose
// data could not be synced or that could not be renamed fails alone, its
// temporary removed and its target untouched. A failed directory sync fails
// the images renamed into it. The group is emptied.
std::vector<base::Status> CommitImages(std::vector<StagedImage>& group,
                                       GroupSync sync = GroupSync::EachFile);

}  // namespace velandra::outdir

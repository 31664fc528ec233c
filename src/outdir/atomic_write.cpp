#include "outdir/atomic_write.h"

#include <algorithm>

#include "outdir/names.h"

namespace velandra::outdir {
namespace {

constexpr base::TempPattern kTempImage{.Prefix = kTempPrefix, .Suffix = kTempSuffix};

// The temporary beside path with the whole content, not yet finished.
base::Result<StagedImage> written(const std::string& path, const WriteFn& write) {
  auto file = base::AtomicFile::Create(path, kTempImage);
  if (!file) return base::Fail(base::Wrap("creando temporal", file.error()));
  if (auto st = write(**file); !st) return base::Fail(base::Wrap("codificando PNG", st.error()));
  return std::move(*file);
}

base::Status renamed(base::AtomicFile& file) {
  if (auto st = file.Rename(); !st)
    return base::Fail(base::Wrap("reemplazando " + file.Path(), st.error()));
  return {};
}

}  // namespace

base::Status WriteAtomic(const std::string& path, const WriteFn& write) {
  auto file = written(path, write);
  if (!file) return base::Fail(file.error());
  if (auto st = (*file)->Finish(base::DataSync::Now); !st) return st;
  if (auto st = renamed(**file); !st) return st;
  return base::SyncDir((*file)->Dir());
}

base::Result<StagedImage> StageImage(const std::string& path, const WriteFn& write,
                                     GroupSync sync) {
  auto file = written(path, write);
  if (!file) return base::Fail(file.error());
  const auto data = sync == GroupSync::EachFile ? base::DataSync::Started : base::DataSync::Later;
  if (auto st = (*file)->Finish(data); !st) return base::Fail(st.error());
  return std::move(*file);
}

std::vector<base::Status> CommitImages(std::vector<StagedImage>& group, GroupSync sync) {
  std::vector<base::Status> done(group.size());
  // Dropping a failed image removes its temporary.
  auto fail = [&](size_t i, const base::Error& err) {
    done[i] = base::Fail(err);
    group[i].reset();
  };
  std::vector<std::string> dirs;
  for (const StagedImage& file : group) {
    if (file && std::find(dirs.begin(), dirs.end(), file->Dir()) == dirs.end()) {
      dirs.push_back(file->Dir());
    }
  }

  // Every image's data on disk before any of the names.
  if (sync == GroupSync::FileSystem) {
    for (const std::string& dir : dirs) {
      if (auto st = base::SyncFileSystem(dir); !st) {
        for (size_t i = 0; i < group.size(); ++i) {
          if (group[i] && group[i]->Dir() == dir) fail(i, st.error());
        }
      }
    }
  } else {
    for (size_t i = 0; i < group.size(); ++i) {
      if (!group[i]) continue;
      if (auto st = group[i]->SyncData(); !st) fail(i, st.error());
    }
  }

  for (size_t i = 0; i < group.size(); ++i) {
    if (!group[i]) continue;
    if (auto st = renamed(*group[i]); !st) fail(i, st.error());
  }

  // The names themselves: one sync per directory for the whole group.
  for (const std::string& dir : dirs) {
    auto inDir = [&](const StagedImage& file) { return file && file->Dir() == dir; };
    if (std::none_of(group.begin(), group.end(), inDir)) continue;
    if (auto st = base::SyncDir(dir); !st) {
      for (size_t i = 0; i < group.size(); ++i) {
        if (inDir(group[i])) done[i] = base::Fail(st.error());
      }
    }
  }
  group.clear();
  return done;
}

}  // namespace velandra::outdir

// Putting back what was removed from under the running service: the
// directories, the lock files and the history. A lock file that was removed
// guards nothing any more, and a second instance could start on the same
// directories; a history file that was removed takes everything recorded
// since with it when the service stops. Both are noticed at the next tick and
// put back before its sampling step; the images come back with the next pass.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "outdir/dirs.h"
#include "outdir/names.h"
#include "service/service.h"

namespace velandra::service {

base::Status Service::restoreRemoved(const base::ContextPtr& ctx) {
  std::vector<size_t> unlinked;
  for (size_t i = 0; i < locks_.size(); ++i) {
    if (!locks_[i].Linked()) unlinked.push_back(i);
  }
  const bool history = store_->Moved();
  if (unlinked.empty() && !history) return {};

  base::Logger& log = *d_.Log;
  // Tried again at every tick; said once until it works.
  auto failed = [&](const base::Error& err) -> base::Status {
    if (!restoreFailing_) {
      log.Error("no se pudo restaurar lo eliminado durante la ejecución",
                {{"salida", cfg_.OutputDir}, {"estado", cfg_.StateDir}, {"err", err}});
    }
    restoreFailing_ = true;
    return {};
  };
  if (auto made = outdir::MakeDirs(cfg_.OutputDir, 0755); !made) return failed(made.error());
  if (auto made = outdir::MakeDirs(cfg_.StateDir, 0700); !made) return failed(made.error());

  std::vector<std::string> restored;
  for (size_t i : unlinked) {
    auto lock = outdir::LockFile(locks_[i].Path());
    // Another instance started on the directories meanwhile: they are its now.
    if (!lock && lock.error().Is(outdir::kErrAlreadyRunning)) return base::Fail(lock.error());
    if (!lock) return failed(lock.error());
    restored.push_back(lock->Path());
    // The new lock is held before the old one is let go.
    locks_[i] = std::move(*lock);
  }
  if (history) {
    if (auto st = store_->Restore(ctx, outdir::HistoryRestoreFileName(cfg_.StateDir)); !st) {
      return failed(st.error());
    }
    restored.push_back(store_->Path());
  }
  restoreFailing_ = false;
  log.Error("archivos eliminados durante la ejecución; restaurados",
            {{"salida", cfg_.OutputDir},
             {"estado", cfg_.StateDir},
             {"restaurados", fmt::format("{}", fmt::join(restored, " "))}});
  return {};
}

}  // namespace velandra::service

// Putting back what was removed from under the running service: the
// directories, the lock files and the history. A lock file that was removed
// guards nothing any more (the directories' claims still keep a second
// instance off); a history file that was removed takes everything recorded
// since with it when the service stops. Both are noticed at the next tick, and
// at the stop, and put back; the images come back with the next pass.
//
// A history replaced by another file (a copy put back with mv) is the same
// loss: the service's own goes back to its path, with everything it holds,
// and the file found there is renamed aside beside it, whole, to be put back
// by hand with the service stopped. Where another instance holds the
// directories, the path is that one's: the history of this run is written
// aside instead, and the run ends. Nothing recorded is ever left only in a
// file that no name reaches.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <time.h>

#include <string>
#include <vector>

#include "outdir/dirs.h"
#include "outdir/names.h"
#include "service/service.h"

namespace velandra::service {
namespace {

// "<history>.apartado-20270104T175700Z", stamped with the step's wall time.
std::string asideName(const std::string& history, base::Time wall) {
  const time_t secs = base::UnixSeconds(wall);
  struct tm utc {};
  ::gmtime_r(&secs, &utc);
  return fmt::format("{}.apartado-{:04}{:02}{:02}T{:02}{:02}{:02}Z", history, utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

void Service::saveAside(const base::ContextPtr& ctx) {
  if (!store_->Moved()) return;
  const std::string aside = asideName(store_->Path(), d_.Clock->Now().Wall);
  auto saved = store_->SaveCopy(ctx, outdir::HistoryRestoreFileName(cfg_.StateDir), aside);
  if (!saved) {
    d_.Log->Error("no se pudo guardar aparte el historial de esta ejecución",
                  {{"historial", store_->Path()}, {"err", saved.error()}});
    return;
  }
  d_.Log->Error("otra instancia usa los directorios; el historial de esta ejecución queda aparte",
                {{"historial", store_->Path()}, {"apartado", *saved}});
}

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
    if (!lock && lock.error().Is(outdir::kErrAlreadyRunning)) {
      saveAside(ctx);
      return base::Fail(lock.error());
    }
    if (!lock) return failed(lock.error());
    restored.push_back(lock->Path());
    // The new lock is held before the old one is let go.
    locks_[i] = std::move(*lock);
  }
  std::string putAside;
  if (history) {
    auto put = store_->Restore(ctx, outdir::HistoryRestoreFileName(cfg_.StateDir),
                               asideName(store_->Path(), d_.Clock->Now().Wall));
    if (!put) return failed(put.error());
    putAside = std::move(*put);
    if (putAside.empty()) restored.push_back(store_->Path());
  }
  restoreFailing_ = false;
  if (!putAside.empty()) {
    log.Error(
        "historial reemplazado durante la ejecución; sigue el de esta ejecución y el otro "
        "queda aparte",
        {{"historial", store_->Path()}, {"apartado", putAside}});
  }
  if (!restored.empty()) {
    log.Error("archivos eliminados durante la ejecución; restaurados",
              {{"salida", cfg_.OutputDir},
               {"estado", cfg_.StateDir},
               {"restaurados", fmt::format("{}", fmt::join(restored, " "))}});
  }
  return {};
}

}  // namespace velandra::service

#include "service/service.h"

#include <sys/stat.h>

#include <cerrno>

#include "outdir/dirs.h"
#include "outdir/images.h"
#include "outdir/names.h"

namespace velandra::service {

Service::Service(const config::Config& config, Deps deps) : cfg_(config), d_(std::move(deps)) {}

Service::~Service() {
  if (store_ || !locks_.empty()) (void)Close();
}

base::Result<std::unique_ptr<Service>> Service::Open(const base::ContextPtr& ctx,
                                                     const config::Config& cfg, Deps deps) {
  deps = WithDefaults(std::move(deps));
  if (auto made = outdir::MakeDirs(cfg.OutputDir, 0755); !made) {
    return base::Fail(base::Wrap("creando directorio de salida", made.error()));
  }
  if (auto made = outdir::MakeDirs(cfg.StateDir, 0700); !made) {
    return base::Fail(base::Wrap("creando directorio de estado", made.error()));
  }
  // An existing state directory may have been created looser; the database is private.
  if (::chmod(cfg.StateDir.c_str(), 0700) != 0) {
    deps.Log->Warn("no se pudieron restringir permisos del directorio de estado",
                   {{"err", base::PathError("chmod", cfg.StateDir, errno)}});
  }

  std::unique_ptr<Service> svc(new Service(cfg, std::move(deps)));
  for (const std::string& path :
       {outdir::OutputLockFileName(cfg.OutputDir), outdir::StateLockFileName(cfg.StateDir)}) {
    auto lock = outdir::LockFile(path);
    if (!lock) {
      svc->releaseLocks();
      return base::Fail(lock.error());
    }
    svc->locks_.push_back(std::move(*lock));
  }
  if (auto claimed = svc->claimDirs(); !claimed) {
    svc->releaseLocks();
    return base::Fail(claimed.error());
  }
  outdir::RemoveTemps(cfg.OutputDir);

  auto store = storage::Store::Open(ctx, cfg.DBPath());
  if (!store) {
    svc->releaseLocks();
    return base::Fail(store.error());
  }
  svc->store_ = std::move(*store);
  svc->startRoles();
  if (!svc->store_->WALMode()) {
    svc->d_.Log->Warn(
        "el sistema de archivos no admite WAL; se usa el modo de diario predeterminado");
  }
  return svc;
}

base::Status Service::Step(const base::ContextPtr& ctx) {
  if (auto restored = restoreRemoved(ctx); !restored) return restored;
  // One reading for the tick, and one instant judged from it before anything
  // else: the step is stored as of it, and history aged by it.
  const base::ClockReading now = d_.Clock->Now();
  const Judgement judged = timekeeping_->Judge(ctx, now);
  auto committed = sampling_->Step(ctx, now, judged);
  if (!committed) return base::Fail(committed.error());
  retention_->Tick(ctx, now, judged.Trusted, *committed);
  return {};
}

base::Status Service::Close() {
  base::Status closed;
  // The database, with its checkpoint, goes first: the next instance may only
  // take the locks once nothing of ours touches the file any more.
  stopRoles();
  if (store_) {
    // Removed or replaced since the last tick: nothing recorded may be left
    // only in a file that no name reaches once it is closed.
    if (store_->Moved()) (void)restoreRemoved(base::Context::Background());
    closed = store_->Close();
    store_.reset();
  }
  releaseLocks();
  return closed;
}

void Service::startRoles() {
  counters_ = std::make_unique<Counters>(d_.Clock->Now().Wall, cfg_.SampleInterval);
  if (d_.Loc != nullptr) {
    const base::Time started = d_.Clock->Now().Wall;
    figures_ = std::make_unique<LiveFigures>(d_.Loc, cfg_.SampleInterval, started);
    // Without what the history says of today and this month, the totals count from now.
    if (auto seeded = figures_->Seed(store_->Path(), started); !seeded) {
      d_.Log->Warn("no se pudieron leer del historial los totales de hoy y del mes",
                   {{"err", seeded.error()}});
    }
  }
  env_ = std::make_unique<Env>(Env{.Cfg = cfg_,
                                   .Deps = d_,
                                   .Store = *store_,
                                   .Present = present_,
                                   .Counters = counters_.get(),
                                   .Time = &judgedTime_,
                                   .Figures = figures_.get()});
  timekeeping_ = std::make_unique<Timekeeping>(*env_);
  retention_ = std::make_unique<Retention>(*env_);
  sampling_ = std::make_unique<Sampling>(*env_);
  rendering_ = std::make_unique<Rendering>(*env_);
  renderSchedule_ = std::make_unique<RenderSchedule>(
      *env_, CountPasses(*counters_, *d_.Clock,
                         [&r = *rendering_](const base::ContextPtr& c) { return r.RenderAll(c); }));
}

void Service::stopRoles() {
  renderSchedule_.reset();
  rendering_.reset();
  sampling_.reset();
  retention_.reset();
  timekeeping_.reset();
  env_.reset();
  counters_.reset();
  figures_.reset();
}

base::Status Service::claimDirs() {
  const std::pair<const char*, std::string> dirs[] = {{"salida", cfg_.OutputDir},
                                                      {"estado", cfg_.StateDir}};
  for (size_t i = 0; i < std::size(dirs); ++i) {
    const auto& [role, dir] = dirs[i];
    auto claim = outdir::ClaimDir(role, dir, locks_[i].Path());
    if (!claim && claim.error().Is(outdir::kErrAlreadyRunning)) return base::Fail(claim.error());
    if (!claim) {
      // The lock files still keep a second instance off while nothing is removed.
      d_.Log->Warn("no se pudo reservar el directorio por su ruta; solo lo guarda su bloqueo",
                   {{"dir", dir}, {"err", claim.error()}});
      continue;
    }
    claims_.push_back(std::move(*claim));
  }
  return {};
}

void Service::releaseLocks() {
  for (outdir::HeldLock& lock : locks_) lock.Close();
  locks_.clear();
  for (outdir::DirClaim& claim : claims_) claim.Close();
  claims_.clear();
}

}  // namespace velandra::service

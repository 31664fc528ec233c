// The service: owns the directories, the lock files and the history store from
// Open to Close, and the roles that work on them: timekeeping, sampling,
// rendering and retention, all reading the one Env. Run drives them: each
// tick of the sampling interval is judged by timekeeping, then is a sampling
// step with the retention role's tick beside it, and the rendering schedule
// runs its passes around and between them.
//
//   auto svc = service::Service::Open(root, cfg, std::move(deps));
//   if (!svc) return svc.error();
//   base::Status run = (*svc)->Run(root);
//   base::Status closed = (*svc)->Close();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "config/config.h"
#include "outdir/lock.h"
#include "service/counters.h"
#include "service/env.h"
#include "service/live_figures.h"
#include "service/present.h"
#include "service/render_schedule.h"
#include "service/rendering.h"
#include "service/retention.h"
#include "service/sampling.h"
#include "service/timekeeping.h"
#include "storage/store.h"

namespace velandra::service {

class Service {
 public:
  // Creates the directories, takes both locks, removes leftover temporary
  // images and opens the store. On failure nothing stays locked or open.
  static base::Result<std::unique_ptr<Service>> Open(const base::ContextPtr& ctx,
                                                     const config::Config& cfg, Deps deps);

  // Closes the store if Close was never called, so the locks outlive it.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Closes the store (with its checkpoint), then releases the locks. Returns
  // the store's closing error.
  base::Status Close();

  // Ticks once and draws once at once, starts the workers (link watcher, web
  // server, render loop), then ticks at every sampling tick until `ctx` is
  // done (no error), the store becomes unavailable or a worker fails (that
  // error). After a clean stop the graphs are drawn one last time.
  base::Status Run(const base::ContextPtr& ctx);

  // One tick of the run loop: first whatever was removed from under the
  // service is put back, then the clock reading is judged, then a sampling
  // step and the retention role's tick at that reading and its trusted instant. The errors are the
  // store-unavailable one and another instance's lock met while putting a lock file back.
  base::Status Step(const base::ContextPtr& ctx);

  // A copy of the names of the interfaces in the latest successful reading.
  std::vector<std::string> Present() const { return present_.Get(); }

  // The service's own counts as /metrics shows them; while the service is open.
  web::ServiceFigures Metrics() const { return counters_->Read(); }

  // One rendering pass: an image per drawn interface and per view.
  RenderResult RenderAll(const base::ContextPtr& ctx) { return rendering_->RenderAll(ctx); }

  // The retention pass: ages out history and removes the images of the
  // interfaces that the store dropped. Failures are logged, not returned.
  void Cleanup(const base::ContextPtr& ctx, base::Time now) { retention_->Cleanup(ctx, now); }

 private:
  Service(const config::Config& config, Deps deps);

  // Claims both directories by their paths (outdir::ClaimDir), after their
  // lock files: a removed lock file lets no second instance in meanwhile.
  base::Status claimDirs();
  void releaseLocks();
  // Puts back what was removed while the service runs (see restore.cpp).
  base::Status restoreRemoved(const base::ContextPtr& ctx);
  // A history that lost its path while another instance holds the
  // directories: a copy is written aside, beside that one's.
  void saveAside(const base::ContextPtr& ctx);
  // The roles, on the open store.
  void startRoles();
  void stopRoles();

  const config::Config cfg_;
  const Deps d_;
  std::vector<outdir::HeldLock> locks_;
  std::vector<outdir::DirClaim> claims_;
  // A restoration failed and was logged; the next tries stay quiet until one succeeds.
  bool restoreFailing_ = false;
  std::unique_ptr<storage::Store> store_;
  PresentNames present_;
  JudgedTime judgedTime_;
  // The page's figures; null without a zone database to say where days begin.
  std::unique_ptr<LiveFigures> figures_;

  // Made once the store is open, gone before it closes.
  std::unique_ptr<Counters> counters_;
  std::unique_ptr<Env> env_;
  std::unique_ptr<Timekeeping> timekeeping_;
  std::unique_ptr<Retention> retention_;
  std::unique_ptr<Sampling> sampling_;
  std::unique_ptr<Rendering> rendering_;
  std::unique_ptr<RenderSchedule> renderSchedule_;
};

}  // namespace velandra::service

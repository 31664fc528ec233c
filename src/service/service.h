// The service: owns the directories, the lock files, the history store and the
// sampler from Open to Close, and drives sampling and retention.
//
//   auto svc = service::Service::Open(root, cfg, std::move(deps));
//   if (!svc) return svc.error();
//   base::Status run = (*svc)->Run(root);
//   base::Status closed = (*svc)->Close();
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/time.h"
#include "collector/reader.h"
#include "config/config.h"
#include "sampler/sampler.h"
#include "service/lock.h"
#include "service/render_pass.h"
#include "storage/store.h"

namespace date {
class time_zone;
}

namespace velandra::service {

// What the service is given to work with. Never changed after Open.
struct Deps {
  std::shared_ptr<collector::Reader> Reader;
  std::shared_ptr<base::Clock> Clock;
  // "desconocido" when the boot identity could not be read.
  std::string BootID;
  // Zone of the graphs' labels; null means the host's local zone.
  const date::time_zone* Loc = nullptr;
  // Null means a logger that discards everything.
  base::LoggerPtr Log;
};

// Consecutive failed commits after which the store counts as unavailable.
inline constexpr int kStoreFailureLimit = 6;
// Least wall-clock time between two retention passes.
inline constexpr base::Duration kRetentionPeriod = std::chrono::minutes(30);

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

  // Samples and draws once at once, starts the workers (link watcher, web
  // server, render loop), then samples at every tick until `ctx` is done (no
  // error), the store becomes unavailable or a worker fails (that error).
  // After a clean stop the graphs are drawn one last time.
  base::Status Run(const base::ContextPtr& ctx);

  // One sampling step. The only error is the store-unavailable one.
  base::Status Step(const base::ContextPtr& ctx);

  // A copy of the names of the interfaces in the latest successful reading.
  std::vector<std::string> Present() const;

  // One rendering pass: an image per interface of one snapshot and per view.
  RenderResult RenderAll(const base::ContextPtr& ctx);

  // The retention pass: ages out history and removes the images of the
  // interfaces that the store dropped. Failures are logged, not returned.
  void Cleanup(const base::ContextPtr& ctx, base::Time now);

 private:
  Service(const config::Config& config, Deps deps);

  void releaseLocks();
  void cleanTemps();
  void removeImages(const storage::Iface& iface);

  const config::Config cfg;
  const Deps d;
  std::unique_ptr<storage::Store> store;
  sampler::Sampler smp;
  std::vector<LockFile> locks;

  mutable std::mutex mu;
  std::vector<std::string> present;  // guarded by mu

  // The sampling thread's own.
  int storeFailures = 0;
  std::optional<base::Time> lastCleanup;
};

}  // namespace velandra::service

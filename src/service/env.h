// What the service is given, and the one set of everything its roles
// (sampling, rendering, retention), the rendering schedule and the workers
// work with: the configuration, the dependencies, the open store and the
// names present now. Made once when the service opens; everyone keeps a
// reference to it and none changes it.
//
//   Env env{.Cfg = cfg, .Deps = deps, .Store = *store, .Present = present};
//   Sampling sampling(env);
//   Retention retention(env);
//   Rendering rendering(env);
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/logger.h"
#include "collector/reader.h"
#include "config/config.h"
#include "service/judged_time.h"
#include "service/live_figures.h"
#include "service/present.h"
#include "storage/store.h"

namespace velandra::base {
class TimeZone;
}

namespace velandra::service {

class Counters;

// What the service is given to work with. Never changed after Open.
struct Deps {
  std::shared_ptr<collector::Reader> Reader{};
  std::shared_ptr<base::Clock> Clock{};
  // "desconocido" when the boot identity could not be read.
  std::string BootID{};
  // Zone of the graphs' labels; null means the host's local zone.
  const base::TimeZone* Loc = nullptr;
  // Null means a logger that discards everything.
  base::LoggerPtr Log{};
};

// Deps with a discarding logger and the host's zone where they are missing.
Deps WithDefaults(Deps deps);

// Everything the roles, the rendering schedule and the workers work with.
// Loc and Log of Deps are filled in.
struct Env {
  const config::Config& Cfg;
  const service::Deps& Deps;
  storage::Store& Store;
  PresentNames& Present;
  // The service's own counts for /metrics; null counts nothing.
  service::Counters* Counters = nullptr;
  // The latest judgement of the clock; null reads the wall.
  JudgedTime* Time = nullptr;
  // The figures of the page, when the service keeps them; null in role tests.
  LiveFigures* Figures = nullptr;
};

}  // namespace velandra::service

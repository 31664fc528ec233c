#include "service/sampling.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "service/counters.h"

namespace velandra::service {

Sampling::Sampling(const Env& env) : env_(env), smp_(env.Cfg.SampleInterval, env.Deps.Log) {}

base::Result<bool> Sampling::Step(const base::ContextPtr& ctx, const base::ClockReading& now,
                                  const Judgement& judged) {
  base::Logger& log = *env_.Deps.Log;
  auto counters = env_.Deps.Reader->Read();
  if (!counters) {
    log.Error("fallo de lectura de contadores; se invalidan las referencias",
              {{"err", counters.error()}});
    // No interval may span a step whose reading is unknown.
    smp_.Reset();
    return false;
  }
  // An excluded interface is not sampled at all: no reference, no interval,
  // no registration, not present.
  if (!env_.Cfg.Exclude.Empty()) {
    std::erase_if(*counters,
                  [&](const collector::Counter& c) { return env_.Cfg.Exclude.Matches(c.Name); });
  }
  std::vector<sampler::Interval> intervals =
      smp_.Observe(now.Wall, now.Mono, env_.Deps.BootID, *counters);
  // The sampler judges spans by the wall; a wall known wrong places them later.
  if (judged.PlaceBy != base::Duration::zero()) {
    for (sampler::Interval& iv : intervals) {
      iv.Start += judged.PlaceBy;
      iv.End += judged.PlaceBy;
    }
  }

  std::vector<std::string> names;
  names.reserve(counters->size());
  for (const collector::Counter& c : *counters) {
    names.push_back(c.Name);
    if (!c.RXOK || !c.TXOK) {
      log.Warn("lectura parcial de interfaz", {{"if", c.Name}, {"rx", c.RXOK}, {"tx", c.TXOK}});
    }
  }
  env_.Present.Set(names);

  // Stamped with the trusted instant, so that last_seen never runs ahead of it.
  const base::Time trusted = judged.Trusted;
  auto committed = env_.Store.Commit(ctx, trusted, names, intervals);
  if (!committed && ctx->Done()) {
    // A stop that arrives while the step commits would throw away traffic
    // already measured and log the stop as a storage failure: the commit is
    // finished under a short time limit of its own instead.
    auto finishing = base::Context::WithTimeout(nullptr, kCommitAtStop);
    committed = env_.Store.Commit(finishing, trusted, names, intervals);
  }
  if (env_.Counters != nullptr) {
    env_.Counters->AfterCommit(committed, trusted, intervals, smp_.Refusals());
  }
  if (!committed) {
    ++storeFailures_;
    log.Error("fallo al guardar muestras",
              {{"err", committed.error()}, {"consecutivos", storeFailures_}});
    // This step's intervals are lost; the next reading only sets new references.
    smp_.Reset();
    if (storeFailures_ >= kStoreFailureLimit) {
      return base::Fail(
          base::Wrap(fmt::format("almacenamiento no disponible tras {} intentos", storeFailures_),
                     committed.error()));
    }
    return false;
  }

  if (storeFailures_ > 0) log.Info("almacenamiento recuperado");
  storeFailures_ = 0;
  if (env_.Figures) env_.Figures->Committed(trusted, names, intervals);
  reportOverlaps(*committed, now.Mono);
  reportReplaced(*committed, now.Mono);
  return true;
}

Sampling::~Sampling() {
  writeOverlaps();
  writeReplaced();
}

void Sampling::reportOverlaps(const storage::CommitCounts& counts, base::Duration mono) {
  if (counts.Clipped == 0 && counts.Discarded == 0) {
    // The run of overlaps ends: what it counted since its latest record is said now.
    writeOverlaps();
    overlapping_ = false;
    return;
  }
  clipped_ += counts.Clipped;
  discarded_ += counts.Discarded;
  // The first step of a run of overlaps says so; while it lasts, a record
  // now and then carries the counts since the one before.
  if (overlapping_ && mono - lastOverlapRecord_ < kOverlapRecordEvery) return;
  overlapping_ = true;
  lastOverlapRecord_ = mono;
  writeOverlaps();
}

void Sampling::writeOverlaps() {
  if (clipped_ == 0 && discarded_ == 0) return;
  env_.Deps.Log->Warn("intervalos solapados con el historial (¿retroceso de reloj?)",
                      {{"recortados", clipped_}, {"descartados", discarded_}});
  clipped_ = 0;
  discarded_ = 0;
}

// Samples a clock far ahead stored, never put right, that the steps of this
// run reached: told like overlaps, a record for a run of such steps.
void Sampling::reportReplaced(const storage::CommitCounts& counts, base::Duration mono) {
  if (counts.Replaced == 0) {
    writeReplaced();
    replacing_ = false;
    return;
  }
  replaced_ += counts.Replaced;
  if (replacing_ && mono - lastReplacedRecord_ < kOverlapRecordEvery) return;
  replacing_ = true;
  lastReplacedRecord_ = mono;
  writeReplaced();
}

void Sampling::writeReplaced() {
  if (replaced_ == 0) return;
  env_.Deps.Log->Warn(
      "muestras guardadas por delante de la hora confirmada sustituidas por las medidas ahora",
      {{"sustituidas", replaced_}});
  replaced_ = 0;
}

}  // namespace velandra::service

// The running figures of every interface, kept in memory so that the page
// never reads the history: today's and this month's totals, seeded at start
// from the buckets and advanced at each commit by the same intervals the
// store is given; the rate of each direction over the latest interval; a
// point a minute for the last hour of the interfaces present.
//
//   LiveFigures live(env.Deps.Loc, cfg.SampleInterval, started);
//   live.Seed(store.Path(), now);                        // before the first commit
//   live.Committed(trusted, names, intervals);           // after each successful one
//   live.Passed(when, drawn);                            // after each rendering pass
//   std::shared_ptr<const web::Figures> f = live.Board().Get();
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "base/zone.h"
#include "sampler/interval.h"
#include "storage/reader.h"
#include "storage/records.h"
#include "traffic/calendar.h"
#include "traffic/period_total.h"
#include "web/figures.h"

namespace velandra::service {

// Points kept of the last hour.
inline constexpr int kHourPoints = 60;

class LiveFigures {
 public:
  // `zone` (not null) sets where days and months begin.
  LiveFigures(const base::TimeZone* zone, base::Duration sampleInterval, base::Time started);

  // Today's and this month's totals of every interface that the history at
  // `historyPath` saw this month, as of `now`, read from one state of it.
  base::Status Seed(const std::string& historyPath, base::Time now);

  // One successful commit stamped `asOf`, of the names present and their intervals.
  void Committed(base::Time asOf, const std::vector<std::string>& present,
                 const std::vector<sampler::Interval>& intervals);

  // A rendering pass of instant `when` put the images of `drawn` in place.
  void Passed(base::Time when, const std::vector<storage::Iface>& drawn);

  const web::FiguresBoard& Board() const { return board_; }

 private:
  // The minute being gathered into the next point of the hour.
  struct Minute {
    int32_t Index = 0;
    double RXBytes = 0, RXSecs = 0, TXBytes = 0, TXSecs = 0;
  };

  struct State {
    explicit State(const traffic::Period& day, const traffic::Period& month)
        : Today(day), Month(month) {}
    traffic::Tally Today;
    traffic::Tally Month;
    int64_t TodayLevel = 0;
    int64_t MonthLevel = 0;
    web::IfaceFigures Shown;
    Minute Open;
  };

  State& stateOf(const std::string& name, base::Time at);
  // Adds to the totals of `s` the buckets of interface `id` that `reader` holds.
  base::Status seedTotals(storage::Reader& reader, int64_t id, State& s);
  // The states of `present`, in its order: most steps name the interfaces of
  // the step before in the same order, found again without a lookup.
  void presentStates(const std::vector<std::string>& present, base::Time at);
  void roll(State& s, base::Time at);
  void addInterval(State& s, const sampler::Interval& iv);
  void publish();

  const traffic::Calendar cal_;
  mutable std::mutex mu_;
  web::Figures figures_;
  std::map<std::string, State, std::less<>> states_;
  // The states of the latest commit's present names, in their order; none
  // of them is erased while present.
  std::vector<State*> present_;
  web::FiguresBoard board_;
};

}  // namespace velandra::service

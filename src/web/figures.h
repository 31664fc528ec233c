// The figures the page and the live document show: per interface the rate of
// the latest interval, today's and this month's totals and the last hour's
// rates, with what the service says of itself. The service fills a board
// after each commit and each pass; a request takes the latest board whole and
// never reads the history.
//
//   web::FiguresBoard board;
//   board.Publish(std::make_shared<const web::Figures>(std::move(f)));  // the service
//   std::shared_ptr<const web::Figures> now = board.Get();               // any request
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "base/zone.h"
#include "traffic/period_total.h"

namespace velandra::web {

// One minute of the last hour: the average rates over the trusted time of its
// intervals, bits per second; NaN in a direction where none was trusted.
struct MinuteRate {
  // Unix minutes: the minute's start in seconds over 60.
  int32_t Minute = 0;
  float RX = 0;
  float TX = 0;
};

struct IfaceFigures {
  std::string Name;
  // The stem of its images; empty until a pass or the history gave it.
  std::string FileBase;
  // In the latest successful reading.
  bool Present = false;
  // The end of its latest interval; the zero instant when none since start.
  base::Time LastStep{};
  // Each direction's rate over that interval, bits per second; none when the
  // interval was distrusted in that direction.
  std::optional<double> RXBPS;
  std::optional<double> TXBPS;
  traffic::PeriodTotal Today;
  traffic::PeriodTotal Month;
  // The last hour, oldest first, at most a point a minute; null for an
  // interface that is not present.
  std::shared_ptr<const std::vector<MinuteRate>> Hour;
};

struct Figures {
  // Where the days and months of the totals begin, and the zone of the times shown; never null.
  const base::TimeZone* Zone = nullptr;
  base::Time Started{};
  base::Duration SampleInterval{};
  // The instant of the latest pass that put images in place; zero before the first.
  base::Time LastPass{};
  // The instant of the latest commit: the totals are as of it.
  base::Time AsOf{};
  // In byte order of the names.
  std::vector<IfaceFigures> Ifaces;

  // Orders the interfaces by file base for ByFileBase; called once the list is complete.
  void IndexFileBases();
  // The interface whose images have `fileBase`, or null.
  const IfaceFigures* ByFileBase(std::string_view fileBase) const;

 private:
  // Positions in Ifaces of those with a file base, in byte order of it.
  std::vector<uint32_t> byBase_;
};

// How the rate of one direction reads on the page.
enum class RateState { Known, Distrusted, NoRecentData };

// Distrusted when the direction's latest interval was; no recent data when
// the interface is absent or its latest step is older than three sampling
// intervals at `now`.
RateState StateOf(const IfaceFigures& f, const std::optional<double>& bps, const Figures& all,
                  base::Time now);

// The latest figures, handed from the service's threads to the server's.
class FiguresBoard {
 public:
  void Publish(std::shared_ptr<const Figures> figures) {
    std::lock_guard lock(mu_);
    figures_ = std::move(figures);
  }

  // Null before the first publication.
  std::shared_ptr<const Figures> Get() const {
    std::lock_guard lock(mu_);
    return figures_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Figures> figures_;
};

}  // namespace velandra::web

// The traffic limit: which interfaces have reached it in the current period,
// and, when asked, which are on course to reach it by the period's end.
//
//   informe::QuotaCheck c = informe::CheckQuota(report, quota, names);
//   for (const std::string& line : c.Reached) ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "informe/report.h"

namespace velandra::informe {

enum class QuotaPeriod { Day, Month, Billing };
enum class Direction { RX, TX, Total };
// What the quota warns of: the traffic so far reaching the limit, or also
// the forecast for the period's end reaching it.
enum class QuotaWhen { Reached, Forecast };

struct Quota {
  uint64_t Limit = 0;
  // As typed, for the message that reports it.
  std::string Text;
  QuotaPeriod Period = QuotaPeriod::Month;
  Direction Dir = Direction::Total;
  QuotaWhen When = QuotaWhen::Reached;
};

// One Spanish line per interface, saying by how much.
struct QuotaCheck {
  // Those whose traffic in the quota's current period and direction has
  // reached the limit: "cuota alcanzada en eth0: 512 GB en total este mes,
  // 12.0 GB por encima del límite de 500GB".
  std::vector<std::string> Reached;
  // With QuotaWhen::Forecast, those below it whose forecast reaches it:
  // "cuota prevista en eth0: 1.48 TB en total este mes al ritmo actual (lleva
  // 380 GB), 480 GB por encima del límite de 1TB".
  std::vector<std::string> Forecast;
};

// The interfaces of `r` against `q`. Loopback interfaces are left out (their
// traffic never leaves the host) unless an item of `names`, the -if list,
// is the interface's name as it is, not a pattern.
QuotaCheck CheckQuota(const Report& r, const Quota& q, const std::vector<std::string>& names);

}  // namespace velandra::informe

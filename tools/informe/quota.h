// The traffic limit: which interfaces have reached it in the current period.
//
//   for (const std::string& line : informe::QuotaReached(report, quota)) ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "informe/report.h"

namespace velandra::informe {

enum class QuotaPeriod { Day, Month, Billing };
enum class Direction { RX, TX, Total };

struct Quota {
  uint64_t Limit = 0;
  // As typed, for the message that reports it.
  std::string Text;
  QuotaPeriod Period = QuotaPeriod::Month;
  Direction Dir = Direction::Total;
};

// One Spanish line per interface of `r` whose traffic in the quota's current
// period and direction has reached the limit, saying by how much:
// "cuota alcanzada en eth0: 512 GB en total este mes, 12.0 GB por encima del límite de 500GB".
std::vector<std::string> QuotaReached(const Report& r, const Quota& q);

}  // namespace velandra::informe

#include "informe/quota.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/utf8.h"
#include "informe/formats.h"
#include "traffic/amounts.h"

namespace velandra::informe {
namespace {

const Row& periodRow(const IfaceReport& i, QuotaPeriod p) {
  switch (p) {
    case QuotaPeriod::Day:
      return i.Sum.Today;
    case QuotaPeriod::Month:
      return i.Sum.ThisMonth;
    case QuotaPeriod::Billing:
      return i.Sum.ThisBilling;
  }
  return i.Sum.ThisMonth;
}

std::string_view periodWords(QuotaPeriod p) {
  switch (p) {
    case QuotaPeriod::Day:
      return "hoy";
    case QuotaPeriod::Month:
      return "este mes";
    case QuotaPeriod::Billing:
      return "en este periodo de facturación";
  }
  return "";
}

uint64_t used(const Row& r, Direction d) {
  switch (d) {
    case Direction::RX:
      return r.RX;
    case Direction::TX:
      return r.TX;
    case Direction::Total:
      return r.Total();
  }
  return r.Total();
}

std::string_view directionWords(Direction d) {
  switch (d) {
    case Direction::RX:
      return "recibidos";
    case Direction::TX:
      return "enviados";
    case Direction::Total:
      return "en total";
  }
  return "";
}

}  // namespace

std::vector<std::string> QuotaReached(const Report& r, const Quota& q) {
  std::vector<std::string> out;
  for (const IfaceReport& i : r.Ifaces) {
    uint64_t u = used(periodRow(i, q.Period), q.Dir);
    if (u < q.Limit) continue;
    out.push_back(fmt::format("cuota alcanzada en {}: {} {} {}, {} por encima del límite de {}",
                              base::QuoteIfNeeded(base::ValidUTF8(i.Name)),
                              traffic::FormatBytes(static_cast<double>(u)), directionWords(q.Dir),
                              periodWords(q.Period),
                              traffic::FormatBytes(static_cast<double>(u - q.Limit)), q.Text));
  }
  return out;
}

}  // namespace velandra::informe

#include "informe/quota.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/utf8.h"
#include "informe/formats.h"
#include "traffic/amounts.h"
#include "traffic/period_total.h"

namespace velandra::informe {
namespace {

const Forecast& periodForecast(const IfaceReport& i, QuotaPeriod p) {
  switch (p) {
    case QuotaPeriod::Day:
      return i.Sum.TodayForecast;
    case QuotaPeriod::Month:
      return i.Sum.MonthForecast;
    case QuotaPeriod::Billing:
      return i.Sum.BillingForecast;
  }
  return i.Sum.MonthForecast;
}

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

template <typename Amount>
uint64_t used(const Amount& r, Direction d) {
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

bool namedAsItIs(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& item : names) {
    if (item == name && item.find_first_of("*?[\\") == std::string::npos) return true;
  }
  return false;
}

std::string bytesText(uint64_t v) { return traffic::FormatBytes(static_cast<double>(v)); }

}  // namespace

QuotaCheck CheckQuota(const Report& r, const Quota& q, const std::vector<std::string>& names) {
  QuotaCheck out;
  for (const IfaceReport& i : r.Ifaces) {
    if (i.Loopback && !namedAsItIs(names, i.Name)) continue;
    std::string name = base::QuoteIfNeeded(base::ValidUTF8(i.Name));
    uint64_t u = used(periodRow(i, q.Period), q.Dir);
    if (u >= q.Limit) {
      out.Reached.push_back(fmt::format(
          "cuota alcanzada en {}: {} {} {}, {} por encima del límite de {}", name, bytesText(u),
          directionWords(q.Dir), periodWords(q.Period), bytesText(u - q.Limit), q.Text));
      continue;
    }
    if (q.When != QuotaWhen::Forecast) continue;
    const Forecast& f = periodForecast(i, q.Period);
    uint64_t expected = used(f, q.Dir);
    if (expected < q.Limit) continue;
    std::string line = fmt::format(
        "cuota prevista en {}: {} {} {} al ritmo actual (lleva {}), {} por encima del límite de {}",
        name, bytesText(expected), directionWords(q.Dir), periodWords(q.Period), bytesText(u),
        bytesText(expected - q.Limit), q.Text);
    if (f.LowCoverage()) {
      line += "; previsión con poca cobertura (" + traffic::FormatCoverage(f.Coverage) +
              " del tiempo medido)";
    }
    out.Forecast.push_back(std::move(line));
  }
  return out;
}

}  // namespace velandra::informe

#include <fmt/format.h>

#include <iterator>

#include "base/quote.h"
#include "informe/formats.h"

namespace velandra::informe {
namespace {

// A label value without the quotes that the lines around it write.
std::string label(std::string_view text) {
  const std::string quoted = base::QuoteLabelValue(text);
  return quoted.substr(1, quoted.size() - 2);
}

// The current periods, under the names the exposition gives them.
struct Current {
  std::string_view Period;
  const informe::Row* Row;
  const informe::Forecast* Forecast;
};

std::vector<Current> current(const IfaceReport& i) {
  return {{"day", &i.Sum.Today, &i.Sum.TodayForecast},
          {"month", &i.Sum.ThisMonth, &i.Sum.MonthForecast},
          {"billing", &i.Sum.ThisBilling, &i.Sum.BillingForecast}};
}

void family(std::string& out, std::string_view name, std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# TYPE {} gauge\n# HELP {} {}\n", name, name, help);
}

// One series per direction and nothing summed beside them: a sum over the
// label would otherwise count every byte twice.
template <typename RX, typename TX>
void byDirection(std::string& out, const Report& r, std::string_view name, RX rx, TX tx) {
  for (const IfaceReport& i : r.Ifaces) {
    std::string device = label(i.Name);
    for (const Current& c : current(i)) {
      fmt::format_to(std::back_inserter(out),
                     "{}{{device=\"{}\",direction=\"rx\",period=\"{}\"}} {}\n"
                     "{}{{device=\"{}\",direction=\"tx\",period=\"{}\"}} {}\n",
                     name, device, c.Period, rx(*c.Row), name, device, c.Period, tx(*c.Row));
    }
  }
}

}  // namespace

base::Status OpenMetrics(const Report& r, const Calendar& cal, const Emit& emit) {
  (void)cal;
  std::string out;
  family(out, "velandra_traffic_bytes",
         "Bytes del periodo en curso (day, month o billing: dia, mes o periodo de facturacion) por "
         "interfaz y sentido.");
  byDirection(
      out, r, "velandra_traffic_bytes", [](const Row& row) { return row.RX; },
      [](const Row& row) { return row.TX; });
  family(out, "velandra_traffic_coverage_ratio",
         "Parte del periodo en curso, hasta ahora, con medidas validas (de 0 a 1).");
  byDirection(
      out, r, "velandra_traffic_coverage_ratio", [](const Row& row) { return row.RXCoverage(); },
      [](const Row& row) { return row.TXCoverage(); });
  family(out, "velandra_traffic_approximate",
         "1 si el borde del periodo corta un intervalo de agregacion y el total es proporcional.");
  for (const IfaceReport& i : r.Ifaces) {
    for (const Current& c : current(i)) {
      fmt::format_to(std::back_inserter(out),
                     "velandra_traffic_approximate{{device=\"{}\",period=\"{}\"}} {}\n",
                     label(i.Name), c.Period, c.Row->Approximate ? 1 : 0);
    }
  }
  family(out, "velandra_traffic_period_start_timestamp_seconds",
         "Comienzo del periodo en curso, en segundos Unix.");
  if (!r.Ifaces.empty()) {
    for (const Current& c : current(r.Ifaces.front())) {
      fmt::format_to(std::back_inserter(out),
                     "velandra_traffic_period_start_timestamp_seconds{{period=\"{}\"}} {}\n",
                     c.Period, base::UnixSeconds(c.Row->P.Start));
    }
  }
  family(out, "velandra_traffic_forecast_bytes",
         "Bytes previstos al final del periodo en curso al ritmo medio medido hasta ahora, por "
         "interfaz y sentido; con cobertura por debajo de 0.5 es una extrapolacion de poco.");
  for (const IfaceReport& i : r.Ifaces) {
    std::string device = label(i.Name);
    for (const Current& c : current(i)) {
      fmt::format_to(
          std::back_inserter(out),
          "velandra_traffic_forecast_bytes{{device=\"{}\",direction=\"rx\",period=\"{}\"}} "
          "{}\n"
          "velandra_traffic_forecast_bytes{{device=\"{}\",direction=\"tx\",period=\"{}\"}} "
          "{}\n",
          device, c.Period, c.Forecast->RX, device, c.Period, c.Forecast->TX);
    }
  }
  family(out, "velandra_interface_loopback",
         "1 si la interfaz es de loopback (su trafico no sale del equipo y no cuenta para la "
         "cuota), 0 si no.");
  for (const IfaceReport& i : r.Ifaces) {
    fmt::format_to(std::back_inserter(out), "velandra_interface_loopback{{device=\"{}\"}} {}\n",
                   label(i.Name), i.Loopback ? 1 : 0);
  }
  family(out, "velandra_interface_first_sample_timestamp_seconds",
         "Primer paso de muestreo en que el servicio vio la interfaz, en segundos Unix: antes no "
         "hay historial que medir.");
  for (const IfaceReport& i : r.Ifaces) {
    if (!i.FirstSample) continue;
    fmt::format_to(std::back_inserter(out),
                   "velandra_interface_first_sample_timestamp_seconds{{device=\"{}\"}} {}\n",
                   label(i.Name), base::UnixSeconds(*i.FirstSample));
  }
  family(out, "velandra_history_last_sample_timestamp_seconds",
         "Fin de la muestra mas reciente del historial, de cualquier interfaz, en segundos Unix: "
         "un servicio que registra guarda una en cada periodo de muestreo.");
  if (r.NewestSample) {
    fmt::format_to(std::back_inserter(out), "velandra_history_last_sample_timestamp_seconds {}\n",
                   std::chrono::duration<double>(r.NewestSample->time_since_epoch()).count());
  }
  family(out, "velandra_report_timestamp_seconds", "Momento del informe, en segundos Unix.");
  fmt::format_to(std::back_inserter(out), "velandra_report_timestamp_seconds {}\n",
                 base::UnixSeconds(r.Now));
  out += "# EOF\n";
  return emit(out);
}

}  // namespace velandra::informe

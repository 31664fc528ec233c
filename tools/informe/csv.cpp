#include <fmt/format.h>

#include "base/utf8.h"
#include "informe/formats.h"
#include "informe/sections.h"

namespace velandra::informe {
namespace {

constexpr std::string_view kHeader =
    "interfaz,periodo,etiqueta,inicio,fin,rx_bytes,tx_bytes,total_bytes,rx_bps,tx_bps,"
    "cobertura,cobertura_rx,cobertura_tx,aproximado\r\n";

// Quoted when it holds a comma, a quote or a line break; quotes doubled.
std::string field(std::string_view text) {
  std::string v = base::ValidUTF8(text);
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string line(std::string_view name, std::string_view kind, const Row& r, const Calendar& cal) {
  return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", field(name), kind,
                     field(cal.Label(r.P)), cal.RFC3339(r.P.Start), cal.RFC3339(r.P.End), r.RX,
                     r.TX, r.Total(), r.RXRate(), r.TXRate(), r.Coverage(), r.RXCoverage(),
                     r.TXCoverage(), r.Approximate ? 1 : 0);
}

std::string line(std::string_view name, std::string_view kind, const Forecast& f) {
  return fmt::format("{},{},,,,{},{},{},,,,,,\r\n", field(name), kind, f.RX, f.TX, f.Total());
}

}  // namespace

base::Status CSV(const Report& r, const Calendar& cal, const Emit& emit) {
  if (auto st = emit(kHeader); !st) return st;
  for (const IfaceReport& i : r.Ifaces) {
    std::string out;
    if (r.Sections & kSummary) {
      for (const NamedRow& n : SummaryRows(r, i)) out += line(i.Name, n.Key, *n.Row, cal);
      out += line(i.Name, "prevision_hoy", i.Sum.TodayForecast);
      out += line(i.Name, "prevision_mes", i.Sum.MonthForecast);
    }
    for (const NamedList& list : Lists(r, i)) {
      for (const Row& row : *list.Rows) out += line(i.Name, list.RowKind, row, cal);
    }
    if (auto st = emit(out); !st) return st;
  }
  return {};
}

}  // namespace velandra::informe

#include <fmt/compile.h>
#include <fmt/format.h>

#include <iterator>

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

// Appended in place, with the format compiled: a year's report has tens of
// thousands of rows.
void line(std::string& out, std::string_view name, std::string_view kind, const Row& r,
          const Calendar& cal) {
  out += field(name);
  out += ',';
  out += kind;
  out += ',';
  out += field(cal.Label(r.P));
  out += ',';
  cal.AppendRFC3339(out, r.P.Start);
  out += ',';
  cal.AppendRFC3339(out, r.P.End);
  fmt::format_to(std::back_inserter(out), FMT_COMPILE(",{},{},{},{},{},{},{},{},{}\r\n"), r.RX,
                 r.TX, r.Total(), r.RXRate(), r.TXRate(), r.Coverage(), r.RXCoverage(),
                 r.TXCoverage(), r.Approximate ? 1 : 0);
}

// The coverage of the row it is made from; "aproximado" when that is little.
std::string line(std::string_view name, std::string_view kind, const Forecast& f) {
  return fmt::format("{},{},,,,{},{},{},,,{},,,{}\r\n", field(name), kind, f.RX, f.TX, f.Total(),
                     f.Coverage, f.LowCoverage() ? 1 : 0);
}

}  // namespace

base::Status CSV(const Report& r, const Calendar& cal, const Emit& emit) {
  if (auto st = emit(kHeader); !st) return st;
  for (const IfaceReport& i : r.Ifaces) {
    std::string out;
    if (r.Sections & kSummary) {
      for (const NamedRow& n : SummaryRows(r, i)) line(out, i.Name, n.Key, *n.Row, cal);
      out += line(i.Name, "prevision_hoy", i.Sum.TodayForecast);
      out += line(i.Name, "prevision_mes", i.Sum.MonthForecast);
      if (r.CutDay != 1) out += line(i.Name, "prevision_facturacion", i.Sum.BillingForecast);
    }
    for (const NamedList& list : Lists(r, i)) {
      for (const Row& row : *list.Rows) line(out, i.Name, list.RowKind, row, cal);
    }
    if (auto st = emit(out); !st) return st;
  }
  return {};
}

}  // namespace velandra::informe

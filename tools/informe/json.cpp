#include <fmt/compile.h>
#include <fmt/format.h>

#include <iterator>

#include "base/utf8.h"
#include "base/zone.h"
#include "informe/formats.h"
#include "informe/sections.h"

namespace velandra::informe {
namespace {

std::string str(std::string_view text) {
  std::string out = "\"";
  for (char c : base::ValidUTF8(text)) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The text of the instant a row ends, which is where the next row of its
// list begins.
struct Boundary {
  base::Time At{};
  std::string Text;
};

// Appended in place, with the format compiled: a year's report has tens of
// thousands of rows.
void row(std::string& out, const Row& r, const Calendar& cal, Boundary& last) {
  // RFC 3339 times hold nothing that needs escaping.
  out += "{\"inicio\": \"";
  if (!last.Text.empty() && last.At == r.P.Start) {
    out += last.Text;
  } else {
    cal.AppendRFC3339(out, r.P.Start);
  }
  out += "\", \"fin\": \"";
  last.At = r.P.End;
  last.Text.clear();
  cal.AppendRFC3339(last.Text, r.P.End);
  out += last.Text;
  fmt::format_to(std::back_inserter(out),
                 FMT_COMPILE("\", \"rx_bytes\": {}, \"tx_bytes\": {}, \"total_bytes\": {}, "
                             "\"rx_bps\": {}, \"tx_bps\": {}, \"cobertura\": {}, "
                             "\"cobertura_rx\": {}, \"cobertura_tx\": {}, \"aproximado\": {}}}"),
                 r.RX, r.TX, r.Total(), r.RXRate(), r.TXRate(), r.Coverage(), r.RXCoverage(),
                 r.TXCoverage(), r.Approximate);
}

std::string forecast(const Forecast& f) {
  return fmt::format(
      "{{\"rx_bytes\": {}, \"tx_bytes\": {}, \"total_bytes\": {}, \"cobertura\": {}, "
      "\"poca_cobertura\": {}}}",
      f.RX, f.TX, f.Total(), f.Coverage, f.LowCoverage());
}

// Appends interface `i`'s object to `out`.
void iface(std::string& out, const Report& r, const IfaceReport& i, const Calendar& cal) {
  size_t rows = 0;
  for (const NamedList& list : Lists(r, i)) rows += list.Rows->size();
  // About what a row takes, so that the text is not copied as it grows.
  out.reserve(out.size() + 512 + rows * 320);
  out += "    {\n      \"nombre\": " + str(i.Name);
  if (r.Sections & kSummary) {
    out += ",\n      \"resumen\": {\n";
    for (const NamedRow& n : SummaryRows(r, i)) {
      fmt::format_to(std::back_inserter(out), "        \"{}\": ", n.Key);
      Boundary none;
      row(out, *n.Row, cal, none);
      out += ",\n";
    }
    out += "        \"prevision_hoy\": " + forecast(i.Sum.TodayForecast) + ",\n";
    out += "        \"prevision_mes\": " + forecast(i.Sum.MonthForecast);
    if (r.CutDay != 1) {
      out += ",\n        \"prevision_facturacion\": " + forecast(i.Sum.BillingForecast);
    }
    out += "\n      }";
  }
  for (const NamedList& list : Lists(r, i)) {
    fmt::format_to(std::back_inserter(out), ",\n      \"{}\": [", list.Key);
    Boundary last;
    for (const Row& item : *list.Rows) {
      out += &item == &list.Rows->front() ? "\n        " : ",\n        ";
      row(out, item, cal, last);
    }
    out += list.Rows->empty() ? "]" : "\n      ]";
  }
  out += "\n    }";
}

}  // namespace

base::Status JSON(const Report& r, const Calendar& cal, const Emit& emit) {
  std::string head = "{\n";
  head += "  \"generado\": " + str(cal.RFC3339(r.Now)) + ",\n";
  head += "  \"zona\": " + str(cal.Zone()->Name()) + ",\n";
  head += fmt::format("  \"corte\": {},\n", r.CutDay);
  head += "  \"interfaces\": [";
  if (auto st = emit(head); !st) return st;
  // One buffer for every interface: a year of one interface is a few hundred
  // KB, which the allocator would otherwise map and unmap for each.
  std::string out;
  for (const IfaceReport& i : r.Ifaces) {
    out.assign(&i == &r.Ifaces.front() ? "\n" : ",\n");
    iface(out, r, i, cal);
    if (auto st = emit(out); !st) return st;
  }
  return emit(r.Ifaces.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace velandra::informe

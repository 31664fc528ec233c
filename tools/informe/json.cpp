#include <date/tz.h>
#include <fmt/format.h>

#include "formats.h"
#include "sections.h"

namespace velandra::informe {
namespace {

std::string str(std::string_view text) {
  std::string out = "\"";
  for (char c : ValidUTF8(text)) {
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

std::string row(const Row& r, const Calendar& cal) {
  return fmt::format(
      "{{\"inicio\": {}, \"fin\": {}, \"rx_bytes\": {}, \"tx_bytes\": {}, \"total_bytes\": {}, "
      "\"rx_bps\": {}, \"tx_bps\": {}, \"cobertura\": {}, \"cobertura_rx\": {}, "
      "\"cobertura_tx\": {}, \"aproximado\": {}}}",
      str(cal.RFC3339(r.P.Start)), str(cal.RFC3339(r.P.End)), r.RX, r.TX, r.Total(), r.RXRate(),
      r.TXRate(), r.Coverage(), r.RXCoverage(), r.TXCoverage(), r.Approximate);
}

std::string forecast(const Forecast& f) {
  return fmt::format("{{\"rx_bytes\": {}, \"tx_bytes\": {}, \"total_bytes\": {}}}", f.RX, f.TX,
                     f.Total());
}

std::string iface(const Report& r, const IfaceReport& i, const Calendar& cal) {
  std::vector<std::string> fields{"\"nombre\": " + str(i.Name)};
  if (r.Sections & kSummary) {
    std::string sum = "{\n";
    for (const NamedRow& n : SummaryRows(r, i)) {
      sum += fmt::format("        \"{}\": {},\n", n.key, row(*n.row, cal));
    }
    sum += "        \"prevision_hoy\": " + forecast(i.Sum.TodayForecast) + ",\n";
    sum += "        \"prevision_mes\": " + forecast(i.Sum.MonthForecast) + "\n      }";
    fields.push_back("\"resumen\": " + sum);
  }
  for (const NamedList& list : Lists(r, i)) {
    std::string items = "[";
    for (size_t k = 0; k < list.rows->size(); ++k) {
      items += (k ? ",\n        " : "\n        ") + row((*list.rows)[k], cal);
    }
    items += list.rows->empty() ? "]" : "\n      ]";
    fields.push_back(fmt::format("\"{}\": {}", list.key, items));
  }
  std::string out = "    {";
  for (size_t k = 0; k < fields.size(); ++k) out += (k ? ",\n      " : "\n      ") + fields[k];
  return out + "\n    }";
}

}  // namespace

std::string JSON(const Report& r, const Calendar& cal) {
  std::string out = "{\n";
  out += "  \"generado\": " + str(cal.RFC3339(r.Now)) + ",\n";
  out += "  \"zona\": " + str(cal.Zone()->name()) + ",\n";
  out += fmt::format("  \"corte\": {},\n", r.CutDay);
  out += "  \"interfaces\": [";
  for (size_t k = 0; k < r.Ifaces.size(); ++k) {
    out += (k ? ",\n" : "\n") + iface(r, r.Ifaces[k], cal);
  }
  out += r.Ifaces.empty() ? "]\n" : "\n  ]\n";
  return out + "}\n";
}

}  // namespace velandra::informe

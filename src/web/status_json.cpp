/*
 * Builds the live status document by appending to one string. StatusDocument takes the published
 * figures from the site and hands them to StatusJSON with the request's time; StatusJSON writes
 * the service part and then calls appendIface per interface, which goes through the helpers above
 * it. The same `now` and the same calendar, in the figures' zone, serve the whole document, so its
 * rates, texts and times agree with each other. The helpers write no separator after themselves:
 * the caller places commas and line breaks.
 */
#include "web/status_json.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "traffic/calendar.h"
#include "web/figure_texts.h"

namespace velandra::web {
namespace {

// A default-constructed Time stands for "no such instant" and becomes null rather than a date at
// the clock's origin.
void appendTime(std::string& out, const traffic::Calendar& cal, base::Time t) {
  if (t == base::Time{}) {
    out += "null";
    return;
  }
  out += '"';
  cal.AppendRFC3339(out, t);
  out += '"';
}

// Rounded to `scale` (1e3: thousandths), which is all the figure holds.
void appendNumber(std::string& out, double v, double scale = 1e3) {
  // JSON has no NaN or infinity, so such a value is written as null to keep the document
  // parseable.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // With the scale 1e3, 12.34567 becomes round(12345.67) / 1000, written as 12.346.
  fmt::format_to(std::back_inserter(out), "{}", std::round(v * scale) / scale);
}

void appendRate(std::string& out, const IfaceFigures& i, const std::optional<double>& bps,
                const Figures& f, base::Time now) {
  // The dereference below relies on StateOf giving Known solely for a rate that holds a value.
  if (StateOf(i, bps, f, now) != RateState::Known) {
    out += "null";
    return;
  }
  appendNumber(out, *bps);
}

void appendTotal(std::string& out, const traffic::Calendar& cal, const traffic::PeriodTotal& t) {
  out += "{\"inicio\": ";
  appendTime(out, cal, t.P.Start);
  out += ", \"fin\": ";
  appendTime(out, cal, t.P.End);
  fmt::format_to(std::back_inserter(out),
                 ", \"rx_bytes\": {}, \"tx_bytes\": {}, \"total_bytes\": {}, \"cobertura\": ", t.RX,
                 t.TX, t.Total());
  // Coverages keep six decimals where the rates keep three.
  appendNumber(out, t.Coverage(), 1e6);
  out += ", \"cobertura_rx\": ";
  appendNumber(out, t.RXCoverage(), 1e6);
  out += ", \"cobertura_tx\": ";
  appendNumber(out, t.TXCoverage(), 1e6);
  out += t.Approximate ? ", \"aproximado\": true}" : ", \"aproximado\": false}";
}

// The minutes from the first point to the last, null where a minute has none;
// null for an interface that is not present.
void appendHour(std::string& out, const traffic::Calendar& cal, const IfaceFigures& i) {
  if (!i.Hour) {
    out += "null";
    return;
  }
  // Must return here: front() and back() below need at least one point.
  if (i.Hour->empty()) {
    out += "{\"inicio\": null, \"rx_bps\": [], \"tx_bps\": []}";
    return;
  }
  const std::vector<MinuteRate>& hour = *i.Hour;
  const int32_t first = hour.front().Minute;
  out += "{\"inicio\": ";
  // Widened before multiplying: minute 29,165,760 gives second 1,749,945,600, but past minute
  // 35,791,394 the product no longer fits in 32 bits.
  appendTime(out, cal, base::FromUnixSeconds(int64_t{first} * 60));
  // The second pass closes the first array before opening its own; the last one is closed after
  // the loop.
  for (bool rx : {true, false}) {
    out += rx ? ", \"rx_bps\": [" : "], \"tx_bps\": [";
    size_t k = 0;
    // Needs the points in ascending order of minute, since k never moves back. Points at minutes
    // 100, 101 and 103 give four entries, the third null, so a position in the array is an offset
    // in minutes from "inicio".
    for (int32_t m = first; m <= hour.back().Minute; ++m) {
      if (m != first) out += ',';
      while (k < hour.size() && hour[k].Minute < m) ++k;
      if (k < hour.size() && hour[k].Minute == m) {
        const float v = rx ? hour[k].RX : hour[k].TX;
        // A point whose rate in this direction is not finite falls through to the null below, as a
        // missing minute does.
        if (std::isfinite(v)) {
          fmt::format_to(std::back_inserter(out), "{}", std::lround(v));
          continue;
        }
      }
      out += "null";
    }
  }
  out += "]}";
}

// The key is copied unescaped, so it must be plain text such as the literals in appendTexts; the
// text may hold anything.
void appendField(std::string& out, std::string_view key, std::string_view text) {
  out += '"';
  out += key;
  out += "\": ";
  AppendJSONString(out, text);
}

void appendTexts(std::string& out, const IfaceFigures& i, const Figures& f, base::Time now) {
  const FigureTexts t = TextsOf(&i, f, now);
  // The pairs refer to the strings inside `t`, which must outlive them.
  const std::pair<std::string_view, const std::string&> fields[] = {{"rx", t.RX},
                                                                    {"tx", t.TX},
                                                                    {"cuando", t.When},
                                                                    {"hoy", t.Today},
                                                                    {"hoy_detalle", t.TodayDetail},
                                                                    {"mes", t.Month},
                                                                    {"mes_detalle", t.MonthDetail}};
  out += "{";
  for (const auto& [key, text] : fields) {
    if (key != fields[0].first) out += ", ";
    appendField(out, key, text);
  }
  out += "}";
}

void appendIface(std::string& out, const traffic::Calendar& cal, const IfaceFigures& i,
                 const Figures& f, base::Time now) {
  out += "    {\"nombre\": ";
  AppendJSONString(out, i.Name);
  out += ", \"base\": ";
  AppendJSONString(out, i.FileBase);
  out += i.Present ? ", \"presente\": true" : ", \"presente\": false";
  out += ", \"ultimo_paso\": ";
  appendTime(out, cal, i.LastStep);
  out += ",\n      \"rx_bps\": ";
  appendRate(out, i, i.RXBPS, f, now);
  out += ", \"tx_bps\": ";
  appendRate(out, i, i.TXBPS, f, now);
  out += ",\n      \"hoy\": ";
  appendTotal(out, cal, i.Today);
  out += ",\n      \"este_mes\": ";
  appendTotal(out, cal, i.Month);
  out += ",\n      \"ultima_hora\": ";
  appendHour(out, cal, i);
  out += ",\n      \"textos\": ";
  appendTexts(out, i, f, now);
  out += "}";
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : base::ValidUTF8(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == '&') {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string StatusJSON(const Figures& f, base::Time now) {
  const traffic::Calendar cal(f.Zone);
  std::string out;
  // An estimate to spare reallocations, not a limit: three interfaces reserve 512 + 3 * 1536 =
  // 5120 bytes.
  out.reserve(512 + f.Ifaces.size() * 1536);
  out += "{\n  \"generado\": ";
  appendTime(out, cal, now);
  out += ",\n  \"zona\": ";
  AppendJSONString(out, f.Zone->Name());
  out += ",\n  \"servicio\": {\"inicio\": ";
  appendTime(out, cal, f.Started);
  fmt::format_to(std::back_inserter(out), ", \"periodo_muestreo_s\": {}",
                 std::chrono::duration<double>(f.SampleInterval).count());
  out += ", \"ultima_pasada\": ";
  appendTime(out, cal, f.LastPass);
  out += ", \"datos_hasta\": ";
  appendTime(out, cal, f.AsOf);
  out += "},\n  \"interfaces\": [";
  for (const IfaceFigures& i : f.Ifaces) {
    // The first interface is recognised by its address, so the loop variable must stay a
    // reference.
    out += &i == &f.Ifaces.front() ? "\n" : ",\n";
    appendIface(out, cal, i, f, now);
  }
  out += f.Ifaces.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

base::Result<std::string> StatusDocument(const Site& site, const Request& req) {
  // The shared pointer keeps these figures alive until the text is written, even if newer ones are
  // published meanwhile.
  const std::shared_ptr<const Figures> figures = site.Figures ? site.Figures->Get() : nullptr;
  if (!figures) return base::Fail("sin cifras todavía");
  return StatusJSON(*figures, req.Now);
}

}  // namespace velandra::web

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "informe/formats.h"
#include "informe/sections.h"
#include "traffic/amounts.h"
#include "traffic/period_total.h"

namespace velandra::informe {
namespace {

// Columns are counted in characters, not bytes: "año" is three wide.
size_t width(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

class Table {
 public:
  explicit Table(std::string_view title) {
    rows_.push_back(
        {std::string(title), "RX", "TX", "Total", "Media RX", "Media TX", "Cobertura", ""});
  }

  void Add(std::string label, const Row& r) {
    rows_.push_back({std::move(label), traffic::FormatBytes(static_cast<double>(r.RX)),
                     traffic::FormatBytes(static_cast<double>(r.TX)),
                     traffic::FormatBytes(static_cast<double>(r.Total())),
                     traffic::FormatBPS(r.RXRate()), traffic::FormatBPS(r.TXRate()),
                     traffic::FormatCoverage(r.Coverage()), r.Approximate ? "~" : ""});
  }

  // A forecast made from little observation says so after its figures.
  void Add(std::string label, const Forecast& f) {
    rows_.push_back({std::move(label), traffic::FormatBytes(static_cast<double>(f.RX)),
                     traffic::FormatBytes(static_cast<double>(f.TX)),
                     traffic::FormatBytes(static_cast<double>(f.Total())), "", "",
                     f.LowCoverage() ? traffic::FormatCoverage(f.Coverage) : "",
                     f.LowCoverage() ? "poca cobertura" : ""});
  }

  void WriteTo(std::string& out) const {
    std::array<size_t, kColumns> w{};
    for (const auto& row : rows_) {
      for (size_t c = 0; c < kColumns; ++c) w[c] = std::max(w[c], width(row[c]));
    }
    for (const auto& row : rows_) {
      std::string line = row[0] + std::string(w[0] - width(row[0]), ' ');
      for (size_t c = 1; c + 1 < kColumns; ++c) {
        line += "  " + std::string(w[c] - width(row[c]), ' ') + row[c];
      }
      if (!row.back().empty()) line += " " + row.back();
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
  }

 private:
  static constexpr size_t kColumns = 8;
  std::vector<std::array<std::string, kColumns>> rows_;
};

}  // namespace

base::Status Text(const Report& r, const Calendar& cal, const Emit& emit) {
  if (r.Ifaces.empty()) return emit("El historial no tiene ninguna interfaz.\n");
  for (const IfaceReport& i : r.Ifaces) {
    std::string out = &i == &r.Ifaces.front() ? "" : "\n";
    out += base::ValidUTF8(i.Name) + "\n";
    if (r.Sections & kSummary) {
      out += "\n";
      Table t("Resumen");
      for (const NamedRow& n : SummaryRows(r, i)) t.Add(std::string(n.Label), *n.Row);
      t.Add("previsión de hoy", i.Sum.TodayForecast);
      t.Add("previsión del mes", i.Sum.MonthForecast);
      if (r.CutDay != 1) t.Add("previsión de la facturación", i.Sum.BillingForecast);
      t.WriteTo(out);
    }
    for (const NamedList& list : Lists(r, i)) {
      out += "\n";
      if (list.Rows->empty()) {
        out += std::string(list.Title) + ": sin datos\n";
        continue;
      }
      Table t(list.Title);
      for (const Row& row : *list.Rows) t.Add(cal.Label(row.P), row);
      t.WriteTo(out);
    }
    if (auto st = emit(out); !st) return st;
  }
  return {};
}

}  // namespace velandra::informe

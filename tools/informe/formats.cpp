#include "informe/formats.h"

namespace velandra::informe {

// Each writer lives in the file of its name.

// An aligned table per interface and section, in Spanish, with decimal units.
base::Status Text(const Report& r, const Calendar& cal, const Emit& emit);
// One object: "generado", "zona", "corte", "interfaces" (see the man page for
// every field). Bytes are integers, times RFC 3339 with the local offset,
// coverage a fraction from 0 to 1.
base::Status JSON(const Report& r, const Calendar& cal, const Emit& emit);
// A header row, then one row per period of every section and interface.
base::Status CSV(const Report& r, const Calendar& cal, const Emit& emit);
// The current day's, month's and billing period's bytes, coverage and
// approximate flag per interface and direction, ended by "# EOF", in one piece:
// its families span every interface.
base::Status OpenMetrics(const Report& r, const Calendar& cal, const Emit& emit);

namespace {

constexpr Format kFormats[] = {
    {"texto", "tabla alineada", Text},
    {"json", "un objeto con todos los campos", JSON},
    {"csv", "una fila por periodo", CSV},
    {"openmetrics",
     "totales y cobertura del día, el mes y el periodo de facturación en curso, para el "
     "recolector textfile de node_exporter; no depende de -p",
     OpenMetrics, true},
};

}  // namespace

std::span<const Format> Formats() { return kFormats; }

const Format* FindFormat(std::string_view name) {
  for (const Format& f : kFormats) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

base::Status Write(const Report& r, const Calendar& cal, const Format& f, const Emit& emit) {
  return f.Writer(r, cal, emit);
}

std::string Render(const Report& r, const Calendar& cal, const Format& f) {
  std::string out;
  (void)Write(r, cal, f, [&](std::string_view piece) -> base::Status {
    out += piece;
    return {};
  });
  return out;
}

}  // namespace velandra::informe

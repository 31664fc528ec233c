#include <fmt/format.h>

#include "formats.h"

namespace velandra::informe {
namespace {

// Backslash, double quote and line feed are the three that a label value escapes.
std::string label(std::string_view text) {
  std::string out;
  for (char c : ValidUTF8(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct Current {
  std::string_view Name;
  const informe::Row* Row;
};

std::vector<Current> current(const IfaceReport& i) {
  return {{"dia", &i.Sum.Today}, {"mes", &i.Sum.ThisMonth}, {"facturacion", &i.Sum.ThisBilling}};
}

void family(std::string& out, std::string_view name, std::string_view help) {
  out += fmt::format("# TYPE {} gauge\n# HELP {} {}\n", name, name, help);
}

}  // namespace

std::string OpenMetrics(const Report& r, const Calendar& cal) {
  (void)cal;
  std::string out;
  family(out, "velandra_trafico_bytes",
         "Bytes del periodo en curso (dia, mes o facturacion) por interfaz y sentido.");
  for (const IfaceReport& i : r.Ifaces) {
    for (const Current& c : current(i)) {
      std::string l = label(i.Name);
      out += fmt::format(
          "velandra_trafico_bytes{{interfaz=\"{}\",periodo=\"{}\",sentido=\"rx\"}} {}\n", l, c.Name,
          c.Row->RX);
      out += fmt::format(
          "velandra_trafico_bytes{{interfaz=\"{}\",periodo=\"{}\",sentido=\"tx\"}} {}\n", l, c.Name,
          c.Row->TX);
      out += fmt::format(
          "velandra_trafico_bytes{{interfaz=\"{}\",periodo=\"{}\",sentido=\"total\"}} {}\n", l,
          c.Name, c.Row->Total());
    }
  }
  family(out, "velandra_trafico_cobertura_ratio",
         "Parte del periodo en curso, hasta ahora, con medidas validas (de 0 a 1).");
  for (const IfaceReport& i : r.Ifaces) {
    for (const Current& c : current(i)) {
      std::string l = label(i.Name);
      for (auto [dir, value] : {std::pair{"rx", c.Row->RXCoverage()},
                                {"tx", c.Row->TXCoverage()},
                                {"total", c.Row->Coverage()}}) {
        out += fmt::format(
            "velandra_trafico_cobertura_ratio{{interfaz=\"{}\",periodo=\"{}\",sentido=\"{}\"}} "
            "{}\n",
            l, c.Name, dir, value);
      }
    }
  }
  family(out, "velandra_trafico_aproximado",
         "1 si el borde del periodo corta un intervalo de agregacion y el total es proporcional.");
  for (const IfaceReport& i : r.Ifaces) {
    for (const Current& c : current(i)) {
      out += fmt::format("velandra_trafico_aproximado{{interfaz=\"{}\",periodo=\"{}\"}} {}\n",
                         label(i.Name), c.Name, c.Row->Approximate ? 1 : 0);
    }
  }
  family(out, "velandra_trafico_inicio_timestamp_seconds",
         "Comienzo del periodo en curso, en segundos Unix.");
  if (!r.Ifaces.empty()) {
    for (const Current& c : current(r.Ifaces.front())) {
      out += fmt::format("velandra_trafico_inicio_timestamp_seconds{{periodo=\"{}\"}} {}\n", c.Name,
                         c.Row->P.Start);
    }
  }
  family(out, "velandra_informe_timestamp_seconds", "Momento del informe, en segundos Unix.");
  out += fmt::format("velandra_informe_timestamp_seconds {}\n", r.Now);
  return out + "# EOF\n";
}

}  // namespace velandra::informe

#include "informe/options.h"

#include <date/date.h>

#include <charconv>

#include "base/path.h"
#include "base/quote.h"
#include "config/config.h"
#include "config/flags.h"
#include "config/patterns.h"
#include "informe/parse_bytes.h"
#include "outdir/names.h"

namespace velandra::informe {
namespace {

// Standard output: "-salida -" says it outright; an empty name is a mistake.
constexpr std::string_view kStdout = "-";

struct Values {
  const std::string& State;
  const std::string& Ifaces;
  const std::string& Skip;
  const std::string& Periods;
  const std::string& Format;
  const std::string& Cut;
  const std::string& Top;
  const std::string& Quota;
  const std::string& QuotaPeriod;
  const std::string& QuotaDir;
  const std::string& QuotaWhen;
  const std::string& Out;
  const std::string& Last;
  const std::string& From;
  const std::string& To;
};

std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> out;
  for (size_t from = 0;;) {
    size_t comma = text.find(',', from);
    out.emplace_back(text.substr(from, comma - from));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

std::optional<int> smallNumber(std::string_view text, int lo, int hi) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
    return std::nullopt;
  }
  return v;
}

// "a, b, c o d", with "u" before a word that begins with the sound of "o".
std::string alternatives(const std::vector<std::string_view>& names) {
  std::string out;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) {
      bool last = k + 1 == names.size();
      bool oSound = names[k].starts_with('o') || names[k].starts_with("ho");
      out += !last ? ", " : oSound ? " u " : " o ";
    }
    out += names[k];
  }
  return out;
}

base::Result<unsigned> sections(const std::string& text) {
  struct Name {
    std::string_view Name;
    unsigned Bits;
  };
  static constexpr Name kNames[] = {
      {"resumen", kSummary}, {"horas", kHours},  {"dias", kDays},
      {"semanas", kWeeks},   {"meses", kMonths}, {"facturacion", kBilling},
      {"anios", kYears},     {"top", kTop},      {"todo", kAll}};
  unsigned bits = 0;
  for (const std::string& part : splitCommas(text)) {
    const Name* hit = nullptr;
    for (const Name& n : kNames) {
      if (n.Name == part) hit = &n;
    }
    if (hit == nullptr) {
      std::vector<std::string_view> names;
      for (const Name& n : kNames) names.push_back(n.Name);
      return base::Fail("-p: periodo desconocido " + base::Quote(part) + " (" +
                        alternatives(names) + ")");
    }
    bits |= hit->Bits;
  }
  return bits;
}

// A local date as AAAA-MM-DD, and one that the calendar has.
std::optional<LocalDate> localDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = smallNumber(text.substr(0, 4), 1, 9999);
  auto month = smallNumber(text.substr(5, 2), 1, 12);
  auto day = smallNumber(text.substr(8, 2), 1, 31);
  if (!year || !month || !day) return std::nullopt;
  LocalDate d{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
  if (!(date::year(d.Year) / date::month(d.Month) / date::day(d.Day)).ok()) return std::nullopt;
  return d;
}

base::Result<std::optional<LocalDate>> dateOption(std::string_view flag, const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto d = localDate(text);
  if (!d) {
    return base::Fail(std::string(flag) + ": fecha inválida " + base::Quote(text) +
                      " (AAAA-MM-DD, p. ej. 2025-03-30)");
  }
  return d;
}

base::Result<const Format*> format(const std::string& text) {
  if (const Format* f = FindFormat(text)) return f;
  std::vector<std::string_view> names;
  for (const Format& f : Formats()) names.push_back(f.Name);
  return base::Fail("-f: formato desconocido " + base::Quote(text) + " (" + alternatives(names) +
                    ")");
}

base::Result<std::optional<Quota>> quota(const Values& v) {
  if (v.Quota.empty()) {
    if (!v.QuotaPeriod.empty()) return base::Fail("-cuota-periodo requiere -cuota LÍMITE");
    if (!v.QuotaDir.empty()) return base::Fail("-cuota-sentido requiere -cuota LÍMITE");
    if (!v.QuotaWhen.empty()) return base::Fail("-cuota-aviso requiere -cuota LÍMITE");
    return std::nullopt;
  }
  auto limit = ParseBytes(v.Quota);
  if (!limit) {
    return base::Fail("-cuota: límite inválido " + base::Quote(v.Quota) +
                      " (ejemplos válidos: 500GB, 1.5TB, 200GiB)");
  }
  Quota q{.Limit = *limit, .Text = v.Quota};
  if (v.QuotaPeriod == "dia") {
    q.Period = QuotaPeriod::Day;
  } else if (v.QuotaPeriod == "facturacion") {
    q.Period = QuotaPeriod::Billing;
  } else if (!v.QuotaPeriod.empty() && v.QuotaPeriod != "mes") {
    return base::Fail("-cuota-periodo: periodo inválido " + base::Quote(v.QuotaPeriod) +
                      " (dia, mes o facturacion)");
  }
  if (v.QuotaDir == "rx") {
    q.Dir = Direction::RX;
  } else if (v.QuotaDir == "tx") {
    q.Dir = Direction::TX;
  } else if (!v.QuotaDir.empty() && v.QuotaDir != "total") {
    return base::Fail("-cuota-sentido: sentido inválido " + base::Quote(v.QuotaDir) +
                      " (rx, tx o total)");
  }
  if (v.QuotaWhen == "prevision") {
    q.When = QuotaWhen::Forecast;
  } else if (!v.QuotaWhen.empty() && v.QuotaWhen != "alcanzada") {
    return base::Fail("-cuota-aviso: aviso inválido " + base::Quote(v.QuotaWhen) +
                      " (alcanzada o prevision)");
  }
  return q;
}

base::Result<Options> validate(const Values& v, const std::vector<std::string>& rest) {
  if (!rest.empty()) return base::Fail("argumentos no reconocidos: " + base::FormatList(rest));
  Options opt;
  if (v.State.empty()) return base::Fail("-state no puede estar vacío");
  if (!v.Ifaces.empty()) {
    auto only = config::NamePatterns::Parse("-if", v.Ifaces);
    if (!only) return base::Fail(only.error());
    opt.Req.Names = only->Patterns();
  }
  if (!v.Skip.empty()) {
    auto skip = config::NamePatterns::Parse("-x", v.Skip);
    if (!skip) return base::Fail(skip.error());
    opt.Req.Skip = std::move(*skip);
  }
  auto bits = sections(v.Periods);
  if (!bits) return base::Fail(bits.error());
  opt.Req.Sections = *bits;
  auto fmt = format(v.Format);
  if (!fmt) return base::Fail(fmt.error());
  opt.Fmt = *fmt;
  auto cut = smallNumber(v.Cut, 1, 31);
  if (!cut) {
    return base::Fail("-corte: día inválido " + base::Quote(v.Cut) +
                      " (debe ser un número entre 1 y 31)");
  }
  opt.Req.CutDay = *cut;
  auto top = smallNumber(v.Top, 1, 366);
  if (!top) {
    return base::Fail("-top: número inválido " + base::Quote(v.Top) +
                      " (debe ser un número entre 1 y 366)");
  }
  opt.Req.Top = *top;
  if (!v.Last.empty()) {
    auto last = smallNumber(v.Last, 1, 100000);
    if (!last) {
      return base::Fail("-n: número inválido " + base::Quote(v.Last) +
                        " (debe ser un número entre 1 y 100000)");
    }
    opt.Req.Last = *last;
  }
  auto from = dateOption("-desde", v.From);
  if (!from) return base::Fail(from.error());
  auto to = dateOption("-hasta", v.To);
  if (!to) return base::Fail(to.error());
  if (*from && *to && **to < **from) {
    return base::Fail("-hasta " + v.To + " es anterior a -desde " + v.From);
  }
  opt.Req.From = *from;
  opt.Req.To = *to;
  auto q = quota(v);
  if (!q) return base::Fail(q.error());
  opt.Q = *q;
  if (v.Out.empty()) return base::Fail("-salida no puede estar vacío");
  if (v.Out != kStdout) opt.OutFile = v.Out;
  auto state = base::AbsPath(v.State);
  if (!state) return base::Fail(base::Wrap("ruta de estado inválida", state.error()));
  opt.StateDir = *state;
  return opt;
}

}  // namespace

std::string Options::DBPath() const { return outdir::HistoryFileName(StateDir); }

base::Result<Options> Parse(const std::vector<std::string>& args, std::FILE* output) {
  config::FlagSet flags{std::string(HelpText()), output};
  Values v{
      flags.Define("state", config::DefaultStateDir(), "directorio del historial"),
      flags.Define("if", "", "patrones de interfaces separados por comas"),
      flags.Define("x", "", "patrones de interfaces que se dejan fuera"),
      flags.Define("p", "resumen", "periodos"),
      flags.Define("f", std::string(Formats().front().Name), "formato"),
      flags.Define("corte", "1", "día de inicio del periodo de facturación"),
      flags.Define("top", "10", "días de más tráfico"),
      flags.Define("cuota", "", "límite de tráfico"),
      flags.Define("cuota-periodo", "", "periodo de la cuota"),
      flags.Define("cuota-sentido", "", "sentido de la cuota"),
      flags.Define("cuota-aviso", "", "cuándo avisa la cuota"),
      flags.Define("salida", std::string(kStdout), "fichero de salida"),
      flags.Define("n", "", "últimas filas de cada lista"),
      flags.Define("desde", "", "primer día de las listas"),
      flags.Define("hasta", "", "último día de las listas"),
  };
  if (auto st = flags.Parse(args); !st) return base::Fail(st.error());
  auto opt = validate(v, flags.Args());
  if (opt) opt->StateGiven = flags.Given("state");
  return opt;
}

}  // namespace velandra::informe

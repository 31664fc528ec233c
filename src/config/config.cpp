#include "config/config.h"

#include <algorithm>

#include "base/duration.h"
#include "base/path.h"
#include "base/quote.h"
#include "config/flags.h"
#include "outdir/names.h"

namespace velandra::config {
namespace {

constexpr base::Duration kDefaultRender = std::chrono::minutes(5);
constexpr base::Duration kDefaultSample = std::chrono::seconds(10);
constexpr base::Duration kMinSample = std::chrono::seconds(1);
// A year: as long as the yearly graph can still show something of it.
constexpr std::string_view kDefaultAbsent = "8760h";

// The option values as typed, before validation.
struct Values {
  const std::string& Output;
  const std::string& Render;
  const std::string& State;
  const std::string& Sample;
  const std::string& Port;
  const std::string& Addr;
  const std::string& Exclude;
  const std::string& Absent;
  // -x was given: an empty value is then refused, not taken as "none".
  bool ExcludeGiven = false;
};

base::Result<base::Duration> sampleInterval(const std::string& text) {
  if (text.empty()) return kDefaultSample;
  auto d = ParsePositive("-i", text);
  if (!d) return d;
  if (*d < kMinSample) {
    return base::Fail("-i debe ser al menos " + base::FormatDuration(kMinSample));
  }
  return d;
}

base::Result<Config> validate(const Values& v, const std::vector<std::string>& rest,
                              const AddrLister& addrs) {
  if (!rest.empty()) return base::Fail("argumentos no reconocidos: " + base::FormatList(rest));
  if (v.Output.empty()) return base::Fail("-o no puede estar vacío");
  auto render = ParsePositive("-t", v.Render);
  if (!render) return base::Fail(render.error());
  auto sample = sampleInterval(v.Sample);
  if (!sample) return base::Fail(sample.error());
  auto output = base::AbsPath(v.Output);
  if (!output) return base::Fail(base::Wrap("ruta de salida inválida", output.error()));
  auto state =
      base::AbsPath(v.State.empty() ? base::JoinPath(*output, outdir::kDefaultStateDir) : v.State);
  if (!state) return base::Fail(base::Wrap("ruta de estado inválida", state.error()));
  auto listen = ListenAddr(v.Port, v.Addr, addrs);
  if (!listen) return base::Fail(listen.error());
  NamePatterns exclude;
  if (v.ExcludeGiven) {
    auto parsed = NamePatterns::Parse("-x", v.Exclude);
    if (!parsed) return base::Fail(parsed.error());
    exclude = std::move(*parsed);
  }
  auto absent = ParsePositive("-ausente", v.Absent);
  if (!absent) return base::Fail(absent.error());
  // Sampling is never slower than rendering, and never faster than once a second.
  base::Duration every = std::max(kMinSample, std::min(*render, *sample));
  return Config{*output, *state, *render, every, *listen, std::move(exclude), *absent};
}

}  // namespace

std::string Config::DBPath() const { return outdir::HistoryFileName(StateDir); }

std::string DefaultStateDir() {
  return base::JoinPath(kDefaultOutputDir, outdir::kDefaultStateDir);
}

base::Result<base::Duration> ParsePositive(std::string_view name, std::string_view text) {
  auto d = base::ParseDuration(text);
  if (!d) {
    return base::Fail(std::string(name) + ": duración inválida " + base::Quote(text) +
                      " (ejemplos válidos: 5m, 300s, 1m30s)");
  }
  if (*d <= base::Duration::zero()) {
    return base::Fail(std::string(name) + ": la duración debe ser positiva (recibido " +
                      base::Quote(text) + ")");
  }
  return d;
}

base::Result<Config> Parse(const std::vector<std::string>& args, std::FILE* output,
                           const AddrLister& addrs) {
  FlagSet flags{std::string(HelpText()), output};
  Values v{
      flags.Define("o", std::string(kDefaultOutputDir), "directorio de salida"),
      flags.Define("t", base::FormatDuration(kDefaultRender), "intervalo de regeneración"),
      flags.Define("state", "", "directorio del historial"),
      flags.Define("i", "", "intervalo de muestreo"),
      flags.Define("s", "", "puerto del servidor HTTP"),
      flags.Define("b", "", "dirección de escucha HTTP: all o IPv4"),
      flags.Define("x", "", "interfaces excluidas: patrones separados por comas"),
      flags.Define("ausente", std::string(kDefaultAbsent),
                   "tiempo que se sigue dibujando una interfaz ausente"),
  };
  if (auto parsed = flags.Parse(args); !parsed) return base::Fail(parsed.error());
  v.ExcludeGiven = flags.Given("x");
  return validate(v, flags.Args(), addrs);
}

}  // namespace velandra::config

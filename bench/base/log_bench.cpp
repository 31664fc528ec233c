// The cost of one log line and of the text forms it is made of.
#include <benchmark/benchmark.h>
#include <date/tz.h>

#include "base/duration.h"
#include "base/logger.h"
#include "base/quote.h"

namespace velandra::base {
namespace {

void BM_FormatStartRecord(benchmark::State& state) {
  Logger log(nullptr, Level::Info, date::locate_zone("Europe/Madrid"));
  Record r{Time(std::chrono::seconds(1740834309)) + std::chrono::milliseconds(40),
           Level::Info,
           "velandra iniciado",
           {{"salida", "/srv/graficas"},
            {"estado", "/srv/graficas/.velandra"},
            {"render", std::chrono::minutes(5)},
            {"muestreo", std::chrono::seconds(10)},
            {"lector", "netlink"},
            {"http", ""}}};
  for (auto _ : state) benchmark::DoNotOptimize(log.format(r));
}
BENCHMARK(BM_FormatStartRecord);

void BM_FormatHostZoneTime(benchmark::State& state) {
  Time t = Time(std::chrono::seconds(1740834309));
  for (auto _ : state) benchmark::DoNotOptimize(format_log_time(t, nullptr));
}
BENCHMARK(BM_FormatHostZoneTime);

void BM_QuoteIfNeeded(benchmark::State& state, const char* text) {
  for (auto _ : state) benchmark::DoNotOptimize(quote_if_needed(text));
}
BENCHMARK_CAPTURE(BM_QuoteIfNeeded, ascii_bare, "/srv/graficas/.velandra");
BENCHMARK_CAPTURE(BM_QuoteIfNeeded, accented_bare, "interfaz-añadida·¿qué?");
BENCHMARK_CAPTURE(BM_QuoteIfNeeded, quoted, "no se pudo leer boot_id; la continuidad\nsigue");

void BM_ParseDuration(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_duration("1h2m3.5s"));
}
BENCHMARK(BM_ParseDuration);

}  // namespace
}  // namespace velandra::base

// The cost of one log line and of the text forms it is made of.
#include <benchmark/benchmark.h>
#include <date/date.h>

#include "base/duration.h"
#include "base/logger.h"
#include "base/quote.h"
#include "base/zone.h"

namespace velandra::base {
namespace {

void bMFormatStartRecord(benchmark::State& state) {
  Logger log(nullptr, Level::Info, base::LocateZone("Europe/Madrid"));
  Record r{Time(std::chrono::seconds(1740834309)) + std::chrono::milliseconds(40),
           Level::Info,
           "velandra iniciado",
           {{"salida", "/srv/graficas"},
            {"estado", "/srv/graficas/.velandra"},
            {"render", std::chrono::minutes(5)},
            {"muestreo", std::chrono::seconds(10)},
            {"lector", "netlink"},
            {"http", ""}}};
  for (auto _ : state) benchmark::DoNotOptimize(log.Format(r));
}
BENCHMARK(bMFormatStartRecord);

void bMFormatHostZoneTime(benchmark::State& state) {
  Time t = Time(std::chrono::seconds(1740834309));
  for (auto _ : state) benchmark::DoNotOptimize(FormatLogTime(t, nullptr));
}
BENCHMARK(bMFormatHostZoneTime);

void bMQuoteIfNeeded(benchmark::State& state, const char* text) {
  for (auto _ : state) benchmark::DoNotOptimize(QuoteIfNeeded(text));
}
BENCHMARK_CAPTURE(bMQuoteIfNeeded, ascii_bare, "/srv/graficas/.velandra");
BENCHMARK_CAPTURE(bMQuoteIfNeeded, accented_bare, "interfaz-añadida·¿qué?");
BENCHMARK_CAPTURE(bMQuoteIfNeeded, quoted, "no se pudo leer boot_id; la continuidad\nsigue");

void bMParseDuration(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseDuration("1h2m3.5s"));
}
BENCHMARK(bMParseDuration);

}  // namespace
}  // namespace velandra::base

// velandra-demo: draws the three views of a made-up interface into a directory,
// from buckets with a daily cycle, an outage and a spike.
//
//   velandra-demo docs/img
//   velandra-demo -h           (the usage, on standard error)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <date/date.h>

#include "base/time.h"
#include "base/zone.h"
#include "config/config.h"
#include "config/flags.h"
#include "graph/png_encode.h"
#include "graph/render.h"
#include "outdir/atomic_write.h"
#include "outdir/names.h"
#include "traffic/bucket.h"
#include "traffic/view.h"

namespace {

using namespace velandra;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Smooth pseudo-random noise in [-1, 1]: hashed values every `period`
// seconds, eased in between, so the curves look measured rather than drawn.
double valueNoise(double secs, double period, uint64_t seed) {
  auto hashed = [seed](int64_t k) {
    uint64_t x = static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull ^ seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 53) * 2 - 1;
  };
  double p = secs / period;
  double k = std::floor(p);
  double f = p - k;
  double ease = f * f * (3 - 2 * f);
  auto i = static_cast<int64_t>(k);
  return hashed(i) * (1 - ease) + hashed(i + 1) * ease;
}

// Rates in bits per second: low at night, high in the evening, busier at
// weekends and in winter, never quite the same two days running.
double rateAt(base::Time t, double baseBps) {
  double secs = static_cast<double>(base::UnixSeconds(t));
  double hour = std::fmod(secs, 86400) / 3600.0;
  double weekday = std::fmod(std::floor(secs / 86400) + 3, 7);  // 0 is Monday
  double cycle = 0.55 - 0.45 * std::cos((hour - 8.0) / 24.0 * 2 * M_PI);
  double week = weekday >= 5 ? 1.25 : 1.0;
  double season = 1.0 + 0.15 * std::cos(secs / (365.25 * 86400) * 2 * M_PI);
  double day = 1.0 + 0.15 * valueNoise(secs, 86400, 4);
  double noise = 0.12 * valueNoise(secs, 1800, 1) + 0.07 * valueNoise(secs, 300, 2) +
                 0.04 * valueNoise(secs, 60, 3);
  return baseBps * week * season * day * std::max(0.02, cycle + noise);
}

// What a bucket of `secs` seconds from t records: the average and the highest sample.
struct Observed {
  double Avg = 0;
  double Max = 0;
};
Observed observe(base::Time t, double secs, double baseBps) {
  const int n = std::clamp(static_cast<int>(secs / 60), 1, 72);
  Observed o;
  for (int i = 0; i < n; ++i) {
    double r = rateAt(t + seconds(static_cast<int64_t>(secs * i / n)), baseBps);
    o.Avg += r / n;
    o.Max = std::max(o.Max, r * 1.3);
  }
  return o;
}

std::vector<traffic::Bucket> syntheticBuckets(const traffic::View& view, base::Time now) {
  const int64_t level = view.Level;
  const base::Time start = now - view.Length;
  const int64_t first = (base::UnixSeconds(start) / level - 1) * level;
  const int64_t last = base::UnixSeconds(now) / level * level;
  // An outage of a tenth of the window, two thirds of the way along.
  const base::Time gapFrom = start + view.Length * 2 / 3;
  const base::Time gapTo = gapFrom + view.Length / 10;
  // One burst near the end of the window, at least 20 minutes long.
  const base::Time spikeFrom = start + view.Length * 17 / 20;
  const base::Time spikeTo = spikeFrom + std::max<base::Duration>(seconds(level), minutes(20));

  std::vector<traffic::Bucket> out;
  for (int64_t s = first; s <= last; s += level) {
    base::Time t = base::FromUnixSeconds(s);
    if (t >= gapFrom && t < gapTo) continue;
    double secs = static_cast<double>(std::min<int64_t>(level, base::UnixSeconds(now) - s));
    if (secs <= 0) continue;
    Observed rx = observe(t, secs, 42e6);
    Observed tx = observe(t + hours(2), secs, 9e6);
    if (t + seconds(level) > spikeFrom && t < spikeTo) {
      rx.Avg *= 2.6;
      rx.Max *= 3.5;
    }
    traffic::Bucket b;
    b.Start = t;
    b.RXSecs = b.TXSecs = secs;
    b.RXBytes = rx.Avg * secs / 8;
    b.TXBytes = tx.Avg * secs / 8;
    b.RXMax = rx.Max;
    b.TXMax = tx.Max;
    out.push_back(b);
  }
  return out;
}

constexpr const char* kUsage =
    "Uso: velandra-demo [-h] DIRECTORIO\n"
    "\n"
    "Dibuja en DIRECTORIO (se crea si no existe) las tres gráficas de una interfaz\n"
    "inventada, eth0-dia.png, eth0-mes.png y eth0-anual.png, con un ciclo diario,\n"
    "un corte y un pico. La hora y la zona son fijas: las gráficas tienen siempre\n"
    "los mismos píxeles, aunque los bytes de cada PNG pueden cambiar de una\n"
    "ejecución a otra (el compresor no elige siempre la misma codificación).\n"
    "\n"
    "  -h   Muestra esta ayuda y termina.\n";

// The directory to draw into, or the exit status when there is none to use:
// 0 after -h, 2 for a rejected command line (as the service).
std::variant<std::string, int> parseArgs(int argc, char** argv) {
  config::FlagSet flags(kUsage, stderr);
  auto parsed = flags.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) return parsed.error().Is(config::kErrHelp) ? 0 : 2;
  const std::vector<std::string>& rest = flags.Args();
  if (rest.size() != 1) {
    std::string why = "falta DIRECTORIO";
    if (rest.size() > 1) {
      why = "argumentos no reconocidos: [";
      for (size_t i = 1; i < rest.size(); ++i) why += (i > 1 ? " " : "") + rest[i];
      why += "]";
    }
    std::fprintf(stderr, "%s\n%s", why.c_str(), kUsage);
    return 2;
  }
  return flags.Args()[0];
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parseArgs(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const std::string dir = std::get<std::string>(parsed);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "creando %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  // A fixed instant and zone, so the sample images show the same pixels from run to run.
  const base::Time now = base::FromUnixSeconds(1741100645);  // 2025-03-04 15:04:05 UTC
  const base::TimeZone* zone = base::LocateZone("Europe/Madrid");

  int status = 0;
  for (const traffic::View& view : traffic::Views()) {
    graph::RenderInput in;
    in.Name = "eth0";
    in.Present = true;
    in.View = view;
    in.Now = now;
    in.Loc = zone;
    in.Buckets = syntheticBuckets(view, now);
    in.LastRX = traffic::Last{now - seconds(4), rateAt(now, 42e6)};
    in.LastTX = traffic::Last{now - seconds(4), rateAt(now + hours(2), 9e6)};
    in.StaleAfter = seconds(35);
    auto img = graph::Render(in);
    std::string path = dir + "/" + outdir::ImageFileName("eth0", view);
    auto st = img ? outdir::WriteAtomic(
                        path, [&img](base::ByteSink& out) { return graph::EncodePNG(*img, out); })
                  : base::Status(std::unexpected(img.error()));
    if (!st) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), st.error().Message().c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  return status;
}

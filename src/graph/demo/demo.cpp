// velandra-demo: draws the three views of a made-up interface into a directory,
// from buckets with a daily cycle, an outage and a spike.
//
//   velandra-demo docs/img
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <date/tz.h>

#include "base/time.h"
#include "graph/png_write.h"
#include "graph/render.h"
#include "graph/view.h"
#include "storage/records.h"

namespace {

using namespace velandra;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Rates in bits per second: low at night, high in the evening, busier at
// weekends, busier in winter, with some noise.
double rateAt(base::Time t, double base_bps) {
  double secs = static_cast<double>(base::unix_seconds(t));
  double hour = std::fmod(secs, 86400) / 3600.0;
  double weekday = std::fmod(std::floor(secs / 86400) + 3, 7);  // 0 is Monday
  double cycle = 0.55 - 0.45 * std::cos((hour - 8.0) / 24.0 * 2 * M_PI);
  double week = weekday >= 5 ? 1.25 : 1.0;
  double season = 1.0 + 0.15 * std::cos(secs / (365.25 * 86400) * 2 * M_PI);
  double noise = 0.10 * std::sin(secs / 1700.0) + 0.05 * std::sin(secs / 310.0);
  return base_bps * week * season * std::max(0.02, cycle + noise);
}

// What a bucket of `secs` seconds from t records: the average and the highest sample.
struct Observed {
  double avg = 0;
  double max = 0;
};
Observed observe(base::Time t, double secs, double base_bps) {
  const int n = std::clamp(static_cast<int>(secs / 60), 1, 72);
  Observed o;
  for (int i = 0; i < n; ++i) {
    double r = rateAt(t + seconds(static_cast<int64_t>(secs * i / n)), base_bps);
    o.avg += r / n;
    o.max = std::max(o.max, r * 1.3);
  }
  return o;
}

std::vector<storage::Bucket> syntheticBuckets(const graph::View& view, base::Time now) {
  const int64_t level = view.Level;
  const base::Time start = now - view.Length;
  const int64_t first = (base::unix_seconds(start) / level - 1) * level;
  const int64_t last = base::unix_seconds(now) / level * level;
  // An outage of a tenth of the window, two thirds of the way along.
  const base::Time gapFrom = start + view.Length * 2 / 3;
  const base::Time gapTo = gapFrom + view.Length / 10;
  // One burst near the end of the window.
  const base::Time spikeAt = start + view.Length * 17 / 20;

  std::vector<storage::Bucket> out;
  for (int64_t s = first; s <= last; s += level) {
    base::Time t = base::from_unix_seconds(s);
    if (t >= gapFrom && t < gapTo) continue;
    double secs = static_cast<double>(std::min<int64_t>(level, base::unix_seconds(now) - s));
    if (secs <= 0) continue;
    Observed rx = observe(t, secs, 42e6);
    Observed tx = observe(t + hours(2), secs, 9e6);
    if (t <= spikeAt && spikeAt < t + seconds(level)) {
      rx.avg *= 2.6;
      rx.max *= 3.5;
    }
    storage::Bucket b;
    b.Start = t;
    b.RXSecs = b.TXSecs = secs;
    b.RXBytes = rx.avg * secs / 8;
    b.TXBytes = tx.avg * secs / 8;
    b.RXMax = rx.max;
    b.TXMax = tx.max;
    out.push_back(b);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: velandra-demo DIRECTORIO\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "creando %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  // A fixed instant and zone, so the sample images do not change from run to run.
  const base::Time now = base::from_unix_seconds(1741100645);  // 2025-03-04 15:04:05 UTC
  const date::time_zone* zone = date::locate_zone("Europe/Madrid");

  int status = 0;
  for (const graph::View& view : graph::Views()) {
    graph::RenderInput in;
    in.Name = "eth0";
    in.Present = true;
    in.View = view;
    in.Now = now;
    in.Loc = zone;
    in.Buckets = syntheticBuckets(view, now);
    in.LastRX = storage::Last{now - seconds(4), rateAt(now, 42e6)};
    in.LastTX = storage::Last{now - seconds(4), rateAt(now + hours(2), 9e6)};
    in.StaleAfter = seconds(35);
    auto img = graph::Render(in);
    std::string path = dir + "/" + graph::ImageFileName("eth0", view);
    auto st = img ? graph::WritePNG(path, *img) : base::Status(std::unexpected(img.error()));
    if (!st) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), st.error().message().c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  return status;
}

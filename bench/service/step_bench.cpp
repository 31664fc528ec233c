// CPU per sampling step and resident memory after an hour of simulated steps,
// with a fake reader and clock over a real store in a temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/logger.h"
#include "collector/reader.h"
#include "config/config.h"
#include "service/service.h"

namespace velandra::service {
namespace {

using std::chrono::seconds;

// `n` interfaces whose counters grow by a fixed amount at every reading.
class GrowingReader : public collector::Reader {
 public:
  explicit GrowingReader(int n) {
    for (int i = 0; i < n; ++i) {
      counters_.push_back({.Name = "veth" + std::to_string(i),
                           .Index = i + 1,
                           .Gen = 0,
                           .RX = 0,
                           .TX = 0,
                           .RXOK = true,
                           .TXOK = true});
    }
  }
  std::string Name() const override { return "bench"; }
  base::Result<std::vector<collector::Counter>> Read() override {
    for (collector::Counter& c : counters_) {
      c.RX += 125'000'000;
      c.TX += 12'500'000;
    }
    return counters_;
  }

 private:
  std::vector<collector::Counter> counters_;
};

struct Bed {
  explicit Bed(int ifaces) {
    std::string pattern = std::filesystem::temp_directory_path() / "velandra-bench-XXXXXX";
    Dir = ::mkdtemp(pattern.data()) ? pattern : "";
    Cfg.OutputDir = Dir + "/salida";
    Cfg.StateDir = Dir + "/estado";
    Cfg.RenderInterval = std::chrono::minutes(5);
    Cfg.SampleInterval = seconds(10);
    auto opened = Service::Open(Ctx, Cfg,
                                {.Reader = std::make_shared<GrowingReader>(ifaces),
                                 .Clock = Clock,
                                 .BootID = "bench",
                                 .Loc = nullptr,
                                 .Log = base::Logger::Discard()});
    if (opened) Svc = std::move(*opened);
  }
  ~Bed() {
    if (Svc) (void)Svc->Close();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  bool Step() {
    Clock->Advance(seconds(10));
    return Svc && Svc->Step(Ctx).has_value();
  }

  std::string Dir;
  config::Config Cfg;
  base::ContextPtr Ctx = base::Context::Background();
  std::shared_ptr<base::FakeClock> Clock =
      std::make_shared<base::FakeClock>(base::FromUnixSeconds(1'767'225'600));
  std::unique_ptr<Service> Svc;
};

int64_t residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

void BM_Step(benchmark::State& state) {
  Bed bed(static_cast<int>(state.range(0)));
  if (!bed.Step()) state.SkipWithError("the service did not open or step");
  for (auto _ : state) {
    if (!bed.Step()) state.SkipWithError("step failed");
  }
  state.counters["interfaces"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Step)->Arg(10)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
// The same over a fixed count of steps: the tables grow with every step, so
// that only runs of the same length compare (the previous build's included).
BENCHMARK(BM_Step)->Arg(2000)->Iterations(150)->Unit(benchmark::kMillisecond);

// One simulated hour at the default 10 s period: 360 steps, two retention passes.
void BM_HourOfSteps(benchmark::State& state) {
  for (auto _ : state) {
    Bed bed(static_cast<int>(state.range(0)));
    for (int i = 0; i < 360; ++i) {
      if (!bed.Step()) state.SkipWithError("step failed");
    }
    state.counters["rss_kib"] = static_cast<double>(residentKiB());
  }
  state.counters["interfaces"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HourOfSteps)->Arg(10)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velandra::service

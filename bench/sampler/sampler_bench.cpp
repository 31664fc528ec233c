// One sampling step of a host with many interfaces: Observe the reading, then
// Split every interval it yields, as the store's commit does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "aggregate/split.h"
#include "base/logger.h"
#include "collector/reader.h"
#include "sampler/sampler.h"

namespace velandra {
namespace {

using namespace std::chrono_literals;

// A boot identity as the kernel writes it: too long for the short-string buffer.
constexpr char kBoot[] = "3f1c2a9e-0b7d-4c55-9e1a-6d2f8b7c4e10";

std::vector<collector::Counter> reading(int n) {
  std::vector<collector::Counter> counters;
  counters.reserve(n);
  for (int i = 0; i < n; ++i) {
    counters.push_back({.Name = "veth" + std::to_string(100000 + i),
                        .Index = i + 1,
                        .RX = 1'000'000,
                        .TX = 500'000,
                        .RXOK = true,
                        .TXOK = true});
  }
  return counters;
}

template <bool KSplit>
void step(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<collector::Counter> counters = reading(n);
  sampler::Sampler s(10s, base::Logger::Discard());
  // Starts 25 s into a minute so that every third step crosses a bucket boundary.
  base::Time wall = base::FromUnixSeconds(1'750'000'005);
  base::Duration mono = 0s;
  s.Observe(wall, mono, kBoot, counters);
  size_t contributions = 0;
  for (auto _ : state) {
    wall += 10s;
    mono += 10s;
    for (collector::Counter& c : counters) {
      c.RX += 12'345;
      c.TX += 678;
    }
    std::vector<sampler::Interval> ivs = s.Observe(wall, mono, kBoot, counters);
    if constexpr (KSplit) {
      for (const sampler::Interval& iv : ivs) {
        std::vector<traffic::Contribution> parts = aggregate::Split(iv);
        contributions += parts.size();
        benchmark::DoNotOptimize(parts.data());
      }
    }
    benchmark::DoNotOptimize(ivs.data());
  }
  state.counters["per_if"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if constexpr (KSplit) {
    state.counters["contrib_per_if"] =
        static_cast<double>(contributions) / static_cast<double>(state.iterations()) / n;
  }
}

void BM_Observe(benchmark::State& state) { step<false>(state); }
void BM_ObserveAndSplit(benchmark::State& state) { step<true>(state); }

BENCHMARK(BM_Observe)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObserveAndSplit)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velandra

// One Read of each reader over 200 interfaces (100 veth pairs) in a namespace
// of their own. Needs root and iproute2.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "collector/netlink.h"
#include "collector/sysfs.h"
#include "support/netns.h"

namespace velandra::collector {
namespace {

constexpr int kPairs = 100;

// The namespace with its links, made once for all benchmarks on the main thread.
class Links {
 public:
  static Links& Get() {
    static Links links;
    return links;
  }

  const std::string& Failure() const { return failure_; }
  const std::string& SysfsNet() const { return netns_.SysfsNet(); }

 private:
  Links() {
    if (!netns_.Failure().empty()) {
      failure_ = netns_.Failure();
      return;
    }
    if (netns_.SysfsNet().empty()) {
      failure_ = netns_.SysfsFailure();
      return;
    }
    std::string batch = "/tmp/velandra-bench-links-" + std::to_string(::getpid());
    {
      std::ofstream out(batch);
      for (int i = 0; i < kPairs; ++i) {
        out << "link add vb" << i << "a type veth peer name vb" << i << "b\n";
      }
    }
    bool ok = support::Ip("-batch " + batch);
    std::remove(batch.c_str());
    if (!ok) failure_ = "ip -batch failed";
  }

  support::FreshNetns netns_;
  std::string failure_;
};

void report(benchmark::State& state, size_t interfaces) {
  state.counters["interfaces"] = static_cast<double>(interfaces);
  // Time per interface: iterations times interfaces, inverted into seconds each.
  state.counters["per_interface"] = benchmark::Counter(
      static_cast<double>(interfaces),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NetlinkRead(benchmark::State& state) {
  if (!Links::Get().Failure().empty()) return state.SkipWithError(Links::Get().Failure().c_str());
  auto reader = NewNetlinkReader();
  if (!reader) return state.SkipWithError(reader.error().Message().c_str());
  size_t interfaces = 0;
  for (auto _ : state) {
    auto got = (*reader)->Read();
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    interfaces = got->size();
    benchmark::DoNotOptimize(got);
  }
  report(state, interfaces);
}
BENCHMARK(BM_NetlinkRead)->Unit(benchmark::kMicrosecond);

void BM_SysfsRead(benchmark::State& state) {
  if (!Links::Get().Failure().empty()) return state.SkipWithError(Links::Get().Failure().c_str());
  SysfsReader reader(Links::Get().SysfsNet());
  size_t interfaces = 0;
  for (auto _ : state) {
    auto got = reader.Read();
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    interfaces = got->size();
    benchmark::DoNotOptimize(got);
  }
  report(state, interfaces);
}
BENCHMARK(BM_SysfsRead)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velandra::collector

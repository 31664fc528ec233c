// What the index of a large host costs, piece by piece: listing a directory
// of 2,000 interfaces' images, rendering the page, compressing it.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "web/compression.h"
#include "web/index_page.h"

namespace velandra::web {
namespace {

constexpr int kInterfaces = 2000;

class LargeDir {
 public:
  LargeDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "velandra-index-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    for (int i = 0; i < kInterfaces; ++i) {
      for (const char* view : {"dia", "mes", "anual"}) {
        std::ofstream(dir_ + "/veth" + std::to_string(i) + "-" + view + ".png") << "x";
      }
    }
  }
  ~LargeDir() { std::filesystem::remove_all(dir_); }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

const LargeDir& largeDir() {
  static LargeDir dir;
  return dir;
}

void BM_ListImages(benchmark::State& state) {
  for (auto _ : state) {
    auto groups = ListImages(largeDir().Dir());
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_ListImages)->Unit(benchmark::kMicrosecond);

void BM_RenderPage(benchmark::State& state) {
  const auto groups = ListImages(largeDir().Dir());
  for (auto _ : state) {
    std::string page = RenderPage(*groups, "enrutador", 300);
    benchmark::DoNotOptimize(page.data());
  }
}
BENCHMARK(BM_RenderPage)->Unit(benchmark::kMicrosecond);

void BM_GzipPage(benchmark::State& state) {
  const std::string page = RenderPage(*ListImages(largeDir().Dir()), "enrutador", 300);
  size_t out = 0;
  for (auto _ : state) {
    auto gz = Gzip(page);
    out = gz->size();
    benchmark::DoNotOptimize(gz->data());
  }
  state.counters["bytes"] = static_cast<double>(page.size());
  state.counters["gzip_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_GzipPage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velandra::web

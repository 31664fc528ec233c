// Commit costs, and the rendering pass's reads, on a real file. Commits run once on a disk
// directory (durable fsync) and once on tmpfs (/dev/shm, where fsync is free),
// so the difference is the cost of durability.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "sampler/interval.h"
#include "storage/store.h"

// Counts the engine's calls to flush to stable storage. The executable's own
// definitions take the place of the C library's for the SQLite library.
namespace {
std::atomic<long> syncCalls{0};

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fsync(int fd) {
  ++syncCalls;
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  ++syncCalls;
  static auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

namespace velandra::storage {
namespace {

using namespace std::chrono_literals;
using traffic::Window;

constexpr int64_t kT0 = 1740823200;

class Dir {
 public:
  explicit Dir(const std::string& parent) {
    std::string templ = parent + "/velandra-bench-XXXXXX";
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~Dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("veth" + std::to_string(i));
  return out;
}

std::vector<sampler::Interval> step(const std::vector<std::string>& ifaces, int64_t end) {
  std::vector<sampler::Interval> out;
  for (const auto& n : ifaces) {
    sampler::Interval iv;
    iv.Name = n;
    iv.Index = 3;
    iv.BootID = "0d6f8c2e-6a39-4c1b-9a57-2f0f3b1e8a11";
    iv.Start = base::Time(std::chrono::seconds(end - 10));
    iv.End = base::Time(std::chrono::seconds(end));
    iv.Elapsed = 10s;
    iv.RXBytes = 123456;
    iv.TXBytes = 65432;
    iv.RXValid = iv.TXValid = true;
    iv.RXCounter = 1ull << 40;
    iv.TXCounter = 1ull << 39;
    out.push_back(std::move(iv));
  }
  return out;
}

void commitOn(benchmark::State& state, const std::string& parent) {
  Dir dir(parent);
  if (dir.Path().empty()) {
    state.SkipWithError(("no temp dir under " + parent).c_str());
    return;
  }
  const auto ctx = base::Context::Background();
  auto store = Store::Open(ctx, dir.Path() + "/history.sqlite3");
  if (!store) {
    state.SkipWithError(store.error().Message().c_str());
    return;
  }
  const auto ifaces = names(static_cast<int>(state.range(0)));
  (void)(*store)->Commit(ctx, base::Time(std::chrono::seconds(kT0)), ifaces, {});
  int64_t end = kT0 + 10;
  const long syncsBefore = syncCalls;
  for (auto _ : state) {
    state.PauseTiming();
    auto intervals = step(ifaces, end);
    state.ResumeTiming();
    auto r = (*store)->Commit(ctx, base::Time(std::chrono::seconds(end)), ifaces, intervals);
    if (!r || r->Inserted != state.range(0)) state.SkipWithError("commit failed");
    end += 10;
  }
  state.counters["intervalos"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["fsync"] = benchmark::Counter(static_cast<double>(syncCalls - syncsBefore) /
                                               static_cast<double>(state.iterations()));
  (void)(*store)->Close();
}

void BM_CommitDisk(benchmark::State& state) {
  const char* tmp = std::getenv("VELANDRA_BENCH_DISK");
  commitOn(state, tmp ? tmp : "/var/tmp");
}
void BM_CommitTmpfs(benchmark::State& state) { commitOn(state, "/dev/shm"); }

BENCHMARK(BM_CommitDisk)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitTmpfs)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Full windows of the three views for every interface, written straight into the file.
void fillBuckets(const std::string& path, int ifaces, int64_t wall) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO aggregates VALUES(?,?,?,1e6,2e6,60,60,3e5,4e5)", -1, &stmt,
                     nullptr);
  const std::pair<int64_t, int64_t> levels[] = {
      {60, 86400}, {1800, 30 * 86400}, {21600, 365 * 86400}};
  for (int id = 1; id <= ifaces; ++id) {
    for (auto [level, span] : levels) {
      for (int64_t b = (wall - span) / level * level - level; b <= wall; b += level) {
        sqlite3_bind_int(stmt, 1, id);
        sqlite3_bind_int64(stmt, 2, level);
        sqlite3_bind_int64(stmt, 3, b);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
      }
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// One pass's reads: the list of what to draw, then every interface's series.
void BM_PassReads(benchmark::State& state) {
  Dir dir("/dev/shm");
  const auto ctx = base::Context::Background();
  const std::string path = dir.Path() + "/history.sqlite3";
  const int n = static_cast<int>(state.range(0));
  const int64_t wall = kT0 + 365 * 86400;
  const auto ifaces = names(n);
  {
    auto store = Store::Open(ctx, path);
    if (!store) {
      state.SkipWithError(store.error().Message().c_str());
      return;
    }
    (void)(*store)->Commit(ctx, base::Time(std::chrono::seconds(wall - 10)), ifaces,
                           step(ifaces, wall - 10));
    (void)(*store)->Close();
  }
  fillBuckets(path, n, wall);
  auto store = Store::Open(ctx, path);
  const std::vector<Window> windows{{60, 24h}, {1800, 720h}, {21600, 8760h}};
  size_t buckets = 0;
  const base::Time now{std::chrono::seconds(wall)};
  for (auto _ : state) {
    auto list = (*store)->ListDrawn(ctx, now, ifaces, base::Time{});
    if (!list) {
      state.SkipWithError(list.error().Message().c_str());
      break;
    }
    buckets = 0;
    for (auto& d : list->Drawn) {
      auto read = (*store)->ReadSeries(ctx, now, windows, d);
      if (!read) {
        state.SkipWithError(read.error().Message().c_str());
        return;
      }
      for (const auto& [level, series] : d.Series) buckets += series.size();
    }
    benchmark::DoNotOptimize(list);
  }
  state.counters["cubetas"] = static_cast<double>(buckets);
  state.counters["por_cubeta"] =
      benchmark::Counter(static_cast<double>(state.iterations() * buckets),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)(*store)->Close();
}

BENCHMARK(BM_PassReads)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velandra::storage

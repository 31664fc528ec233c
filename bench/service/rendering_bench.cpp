// One rendering pass over 10, 500 and 2000 interfaces whose history fills every
// view's window, drawn by one thread and by as many as the service would use,
// in the same run; and the pass taken apart: the reads, the drawing, the
// PNG encoding and the atomic write of one image. Run it also under
// `taskset -c 0,1` to see a two-CPU host.
//
// Ten interfaces get a year of history through Commit as the service would
// write it (one-minute spans for the last day, half-hour spans back to 30
// days, six-hour spans back to 365 days), then one retention pass. Commit
// writes every level's buckets of every span, so a year of it costs about 5 s
// per interface; the larger beds therefore copy the ten interfaces' rows in
// SQL under new names instead of committing a year for each.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/logger.h"
#include "config/config.h"
#include "graph/png_encode.h"
#include "graph/render.h"
#include "outdir/atomic_write.h"
#include "outdir/group_commit.h"
#include "sampler/interval.h"
#include "service/rendering.h"
#include "storage/store.h"
#include "traffic/view.h"

namespace velandra::service {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;

const base::Time kNow = base::FromUnixSeconds(1'767'225'600);  // 2026-01-01T00:00:00Z

base::Duration spanAt(base::Duration age) {
  if (age <= hours(24)) return minutes(1);
  if (age <= days(30)) return minutes(30);
  return hours(6);
}

// Daily and weekly swings with a per-interface phase, so that every graph has
// a shape and a scale of its own.
uint64_t bytesOver(int iface, base::Time start, base::Duration span, double scale) {
  double t = static_cast<double>(base::UnixSeconds(start));
  double day = std::sin(t / 86400.0 * 2 * M_PI + iface);
  double week = std::sin(t / 604800.0 * 2 * M_PI + 0.5 * iface);
  double rate = scale * (1.5 + day + 0.3 * week);  // bytes per second, always positive
  return static_cast<uint64_t>(rate * std::chrono::duration<double>(span).count());
}

constexpr int kCommitted = 10;

std::string tempDir() {
  std::string pattern = std::filesystem::temp_directory_path() / "velandra-render-bench-XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : "";
}

std::vector<std::string> namesOf(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("veth" + std::to_string(i));
  return names;
}

// A year of history for `names`, one simulated day per transaction, oldest
// first, then the retention pass that the service would have run.
bool fill(storage::Store& store, const base::ContextPtr& ctx,
          const std::vector<std::string>& names) {
  std::vector<uint64_t> rx(names.size()), tx(names.size());
  base::Time t = kNow - days(365);
  while (t < kNow) {
    base::Time dayEnd = std::min(kNow, t + days(1));
    std::vector<sampler::Interval> step;
    for (; t < dayEnd; t += spanAt(kNow - t)) {
      base::Duration span = spanAt(kNow - t);
      for (size_t i = 0; i < names.size(); ++i) {
        uint64_t r = bytesOver(static_cast<int>(i), t, span, 2e6);
        uint64_t x = bytesOver(static_cast<int>(i) + 3, t, span, 4e5);
        rx[i] += r;
        tx[i] += x;
        step.push_back({.Name = names[i],
                        .Index = static_cast<int64_t>(i) + 2,
                        .BootID = "bench",
                        .Start = t,
                        .End = t + span,
                        .Elapsed = span,
                        .RXBytes = r,
                        .TXBytes = x,
                        .RXValid = true,
                        .TXValid = true,
                        .RXCounter = rx[i],
                        .TXCounter = tx[i]});
      }
    }
    if (!store.Commit(ctx, t, names, step)) return false;
  }
  return store.Cleanup(ctx, kNow, names).has_value();
}

// The database of the first kCommitted interfaces, made once per run and
// removed at its end; empty when it could not be made.
struct Committed {
  Committed() : Dir(tempDir()) {
    if (Dir.empty()) return;
    auto ctx = base::Context::Background();
    auto store = storage::Store::Open(ctx, Dir + "/history.sqlite3");
    if (!store) return;
    bool ok = fill(**store, ctx, namesOf(kCommitted));
    if ((*store)->Close() && ok) Path = Dir + "/history.sqlite3";
  }
  ~Committed() {
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }
  std::string Dir;
  std::string Path;
};

// With HISTORY_CACHE set, the committed database is kept there between runs
// (and between builds whose store writes the same), as bench/lib.sh does for
// the scripts' histories.
const std::string& committedDB() {
  static const std::string kPath = []() -> std::string {
    const char* cache = std::getenv("HISTORY_CACHE");
    const std::string kept =
        cache ? std::string(cache) + "/render-bench-" + std::to_string(kCommitted) + ".sqlite3"
              : "";
    if (!kept.empty() && std::filesystem::exists(kept)) return kept;
    static const Committed kDb;
    std::error_code ec;
    if (!kept.empty() && !kDb.Path.empty()) {
      std::filesystem::create_directories(cache, ec);
      if (std::filesystem::copy_file(kDb.Path, kept, ec)) return kept;
    }
    return kDb.Path;
  }();
  return kPath;
}

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Interfaces kCommitted .. n-1 as copies of the committed ones, in one transaction.
bool replicate(const std::string& path, int n) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && exec(db, "BEGIN");
  for (int i = kCommitted; ok && i < n; ++i) {
    std::string from = std::to_string(i % kCommitted);
    std::string name = "'veth" + std::to_string(i) + "'";
    ok = exec(db, "INSERT INTO interfaces(name, file_base, first_seen, last_seen) SELECT " + name +
                      ", " + name + ", first_seen, last_seen FROM interfaces WHERE name = 'veth" +
                      from + "'") &&
         exec(db, "INSERT INTO aggregates SELECT (SELECT id FROM interfaces WHERE name = " + name +
                      "), level, bucket, rx_bytes, tx_bytes, rx_secs, tx_secs, rx_max, tx_max FROM "
                      "aggregates WHERE iface_id = "
                      "(SELECT id FROM interfaces WHERE name = 'veth" +
                      from + "')") &&
         exec(db,
              "INSERT INTO samples SELECT (SELECT id FROM interfaces WHERE name = " + name +
                  "), end_ns, start_ns, boot_id, ifindex, rx_valid, tx_valid, rx_bytes, "
                  "tx_bytes, rx_bps, tx_bps, rx_counter, tx_counter FROM samples WHERE iface_id = "
                  "(SELECT id FROM interfaces WHERE name = 'veth" +
                  from + "')");
  }
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// The database of `n` interfaces at `path`: the committed one with its copies,
// made anew or, with HISTORY_CACHE set, copied from an earlier run's.
bool bedDB(int n, const std::string& path) {
  std::error_code ec;
  const char* cache = std::getenv("HISTORY_CACHE");
  const std::string kept = cache && n > kCommitted ? std::string(cache) + "/render-bench-" +
                                                         std::to_string(n) + ".sqlite3"
                                                   : "";
  if (!kept.empty() && std::filesystem::copy_file(kept, path, ec)) return true;
  if (committedDB().empty() || !std::filesystem::copy_file(committedDB(), path, ec) ||
      !replicate(path, n)) {
    return false;
  }
  if (!kept.empty()) std::filesystem::copy_file(path, kept, ec);
  return true;
}

struct Bed {
  explicit Bed(int n) : Dir(tempDir()), Names(namesOf(n)) {
    Cfg.OutputDir = Dir + "/salida";
    Cfg.StateDir = Dir + "/estado";
    Cfg.SampleInterval = std::chrono::seconds(10);
    Cfg.RenderInterval = minutes(5);
    ::mkdir(Cfg.OutputDir.c_str(), 0755);
    ::mkdir(Cfg.StateDir.c_str(), 0700);
    if (!bedDB(n, Cfg.DBPath())) return;
    auto opened = storage::Store::Open(Ctx, Cfg.DBPath());
    if (!opened) return;
    Store = std::move(*opened);
    Ok = true;
  }
  ~Bed() {
    if (Store) (void)Store->Close();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }

  // A rendering role on the bed, drawing with `workers` threads (0: as the service would).
  service::Rendering Rendering(int workers) {
    Present.Set(Names);
    Env = std::make_unique<service::Env>(
        service::Env{.Cfg = Cfg, .Deps = Deps, .Store = *Store, .Present = Present});
    return service::Rendering(*Env, workers);
  }

  std::string Dir;
  std::vector<std::string> Names;
  config::Config Cfg;
  base::ContextPtr Ctx = base::Context::Background();
  service::Deps Deps{.Clock = std::make_shared<base::FakeClock>(kNow),
                     .Log = base::Logger::Discard()};
  PresentNames Present;
  std::unique_ptr<storage::Store> Store;
  std::unique_ptr<service::Env> Env;
  bool Ok = false;
};

Bed& bedOf(int n) {
  static std::map<int, std::unique_ptr<Bed>> beds;
  auto& bed = beds[n];
  if (!bed) bed = std::make_unique<Bed>(n);
  return *bed;
}

// The process's CPU time so far, every thread's (those ended included), split
// into user and system time: the disk's share of a pass is mostly the latter.
struct CPUTime {
  double User = 0;
  double System = 0;
  static CPUTime Now() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto seconds = [](const timeval& tv) {
      return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return {seconds(ru.ru_utime), seconds(ru.ru_stime)};
  }
};

// Seconds per image, from the images made in each iteration (wall time where
// the benchmark uses real time, as the pass and the write do: syncing waits).
void perImage(benchmark::State& state, double images) {
  state.counters["imagenes"] = images;
  state.counters["s_por_imagen"] = benchmark::Counter(
      images, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: interfaces, drawing threads (0: as many as the service would use).
void BM_RenderPass(benchmark::State& state) {
  Bed& bed = bedOf(static_cast<int>(state.range(0)));
  if (!bed.Ok) return state.SkipWithError("no se pudo llenar la base");
  Rendering rendering = bed.Rendering(static_cast<int>(state.range(1)));
  // The service's passes replace the images of the one before; so do the
  // measured ones, after a first that fills the output directory.
  if (RenderResult r = rendering.RenderAll(bed.Ctx); r.Err) {
    return state.SkipWithError(r.Err->Message().c_str());
  }
  int files = 0;
  const CPUTime before = CPUTime::Now();
  for (auto _ : state) {
    RenderResult r = rendering.RenderAll(bed.Ctx);
    if (r.Err) return state.SkipWithError(r.Err->Message().c_str());
    files = r.Files;
  }
  const CPUTime after = CPUTime::Now();
  perImage(state, files);
  state.counters["hilos"] = state.range(1) > 0 ? state.range(1) : RenderWorkers();
  // Every thread's CPU, the reading of the series included.
  const double images = static_cast<double>(state.iterations()) * std::max(files, 1);
  const double user = after.User - before.User;
  const double system = after.System - before.System;
  state.counters["cpu_ms_por_imagen"] = 1e3 * (user + system) / images;
  state.counters["sys_ms_por_imagen"] = 1e3 * system / images;
}
BENCHMARK(BM_RenderPass)
    ->Args({10, 1})
    ->Args({10, 0})
    ->Args({100, 1})
    ->Args({100, 0})
    ->Args({500, 1})
    ->Args({500, 0})
    // Where one reader of the whole history held every drawing thread back.
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kSecond)
    ->MinTime(2)
    ->UseRealTime();

// Every drawn interface as a pass reads it, listed then read on one thread.
std::optional<std::vector<storage::IfaceData>> readAll(Bed& bed) {
  auto list = bed.Store->ListDrawn(bed.Ctx, kNow, bed.Names, base::Time{});
  if (!list) return std::nullopt;
  const std::vector<traffic::Window> windows = traffic::ViewWindows();
  for (storage::IfaceData& iface : list->Drawn) {
    if (!bed.Store->ReadSeries(bed.Ctx, kNow, windows, iface)) return std::nullopt;
  }
  return std::move(list->Drawn);
}

void BM_PassReads(benchmark::State& state) {
  Bed& bed = bedOf(static_cast<int>(state.range(0)));
  if (!bed.Ok) return state.SkipWithError("no se pudo llenar la base");
  for (auto _ : state) {
    auto read = readAll(bed);
    if (!read) return state.SkipWithError("no se pudo leer la base");
    benchmark::DoNotOptimize(read->data());
  }
  state.counters["interfaces"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PassReads)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// The inputs of every image of the ten-interface bed, as a pass fills them.
std::vector<graph::RenderInput> inputs() {
  Bed& bed = bedOf(10);
  std::vector<graph::RenderInput> out;
  auto read = readAll(bed);
  if (!read) return out;
  for (const storage::IfaceData& iface : *read) {
    for (const traffic::View& view : traffic::Views()) {
      out.push_back(RenderInputFor(iface, view, kNow, nullptr, StaleAfter(bed.Cfg.SampleInterval)));
    }
  }
  return out;
}

std::vector<graph::Image> images() {
  std::vector<graph::Image> out;
  for (const graph::RenderInput& in : inputs()) {
    if (auto img = graph::Render(in)) out.push_back(std::move(*img));
  }
  return out;
}

class Bytes : public graph::ByteSink {
 public:
  base::Status Write(std::span<const uint8_t> b) override {
    Data.insert(Data.end(), b.begin(), b.end());
    return {};
  }
  std::vector<uint8_t> Data;
};

void BM_Draw(benchmark::State& state) {
  std::vector<graph::RenderInput> all = inputs();
  if (all.empty()) return state.SkipWithError("sin entradas");
  for (auto _ : state) {
    for (const graph::RenderInput& in : all) {
      auto img = graph::Render(in);
      if (!img) return state.SkipWithError(img.error().Message().c_str());
      benchmark::DoNotOptimize(img->Row(0));
    }
  }
  perImage(state, static_cast<double>(all.size()));
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  std::vector<graph::Image> all = images();
  if (all.empty()) return state.SkipWithError("sin imágenes");
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const graph::Image& img : all) {
      Bytes out;
      if (!graph::EncodePNG(img, out)) return state.SkipWithError("codificando");
      bytes += out.Data.size();
    }
  }
  perImage(state, static_cast<double>(all.size()));
  state.counters["bytes_por_imagen"] = static_cast<double>(bytes) / static_cast<double>(all.size());
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// The floor under BM_Encode: the same images' rows, unfiltered (a zero filter
// byte, then RGB), deflated alone by igzip at the encoder's level in one call.
void BM_DeflateRawRows(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> raw;
  for (const graph::Image& img : images()) {
    const size_t line = static_cast<size_t>(img.Width()) * 3 + 1;
    std::vector<uint8_t> rows(line * static_cast<size_t>(img.Height()));
    for (int y = 0; y < img.Height(); ++y) {
      uint8_t* out = rows.data() + line * static_cast<size_t>(y);
      const uint8_t* px = img.Row(y);
      for (int x = 0; x < img.Width(); ++x, px += 4) {
        out[1 + 3 * x] = px[0];
        out[2 + 3 * x] = px[1];
        out[3 + 3 * x] = px[2];
      }
    }
    raw.push_back(std::move(rows));
  }
  if (raw.empty()) return state.SkipWithError("sin imágenes");
  std::vector<uint8_t> levelBuf(ISAL_DEF_LVL2_DEFAULT);
  std::vector<uint8_t> out(raw[0].size() + 65536);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const std::vector<uint8_t>& rows : raw) {
      isal_zstream z;
      isal_deflate_stateless_init(&z);
      z.level = 2;
      z.level_buf = levelBuf.data();
      z.level_buf_size = static_cast<uint32_t>(levelBuf.size());
      z.gzip_flag = IGZIP_ZLIB;
      z.end_of_stream = 1;
      z.next_in = const_cast<uint8_t*>(rows.data());
      z.avail_in = static_cast<uint32_t>(rows.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uint32_t>(out.size());
      if (isal_deflate_stateless(&z) != COMP_OK) return state.SkipWithError("igzip");
      bytes += z.total_out;
    }
  }
  perImage(state, static_cast<double>(raw.size()));
  state.counters["bytes_por_imagen"] = static_cast<double>(bytes) / static_cast<double>(raw.size());
}
BENCHMARK(BM_DeflateRawRows)->Unit(benchmark::kMillisecond);

// Already encoded images of the ten-interface bed.
std::vector<std::vector<uint8_t>> encodedImages() {
  std::vector<std::vector<uint8_t>> encoded;
  for (const graph::Image& img : images()) {
    Bytes out;
    if (graph::EncodePNG(img, out)) encoded.push_back(std::move(out.Data));
  }
  return encoded;
}

// The atomic replacement alone (temporary file, flush, sync, rename, directory
// sync) of already encoded images, one at a time, over the previous files of
// the same names.
void BM_Write(benchmark::State& state) {
  Bed& bed = bedOf(10);
  std::vector<std::vector<uint8_t>> encoded = encodedImages();
  if (encoded.empty()) return state.SkipWithError("sin imágenes");
  for (auto _ : state) {
    for (size_t i = 0; i < encoded.size(); ++i) {
      std::string path = bed.Cfg.OutputDir + "/escritura-" + std::to_string(i) + ".png";
      auto st =
          outdir::WriteAtomic(path, [&](base::ByteSink& out) { return out.Write(encoded[i]); });
      if (!st) return state.SkipWithError(st.error().Message().c_str());
    }
  }
  perImage(state, static_cast<double>(encoded.size()));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime();

// The disk's part of a pass alone: `threads` threads stage already encoded
// images and put them in place through one GroupCommit with as many
// committing threads, as the drawing threads do, over the images of the same
// names from the iteration before.
// CPU per image, every thread's, user and system apart: what the file system
// charges a pass for writing from many threads into one directory.
void BM_CommitImages(benchmark::State& state) {
  Bed& bed = bedOf(10);
  std::vector<std::vector<uint8_t>> encoded = encodedImages();
  if (encoded.empty()) return state.SkipWithError("sin imágenes");
  const auto files = static_cast<size_t>(state.range(0));
  const auto threads = static_cast<int>(state.range(1));
  const std::string dir = bed.Cfg.OutputDir + "/grupos";
  ::mkdir(dir.c_str(), 0755);
  auto pass = [&]() -> bool {
    outdir::GroupCommit commits(outdir::kImageGroup, outdir::GroupSync::EachFile, threads);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    {
      std::vector<std::jthread> writers;
      for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&] {
          for (size_t i; (i = next.fetch_add(1)) < files;) {
            const std::vector<uint8_t>& bytes = encoded[i % encoded.size()];
            auto staged = outdir::StageImage(dir + "/i" + std::to_string(i) + ".png",
                                             [&](base::ByteSink& out) { return out.Write(bytes); });
            if (!staged) {
              failed = true;
              continue;
            }
            commits.Add(std::move(*staged), [&](const base::Status& st) {
              if (!st) failed = true;
            });
          }
        });
      }
    }
    commits.Flush();
    return !failed;
  };
  if (!pass()) return state.SkipWithError("escribiendo");
  const CPUTime before = CPUTime::Now();
  for (auto _ : state) {
    if (!pass()) return state.SkipWithError("escribiendo");
  }
  const CPUTime after = CPUTime::Now();
  const double images = static_cast<double>(state.iterations()) * static_cast<double>(files);
  state.counters["cpu_us_por_imagen"] =
      1e6 * (after.User - before.User + after.System - before.System) / images;
  state.counters["sys_us_por_imagen"] = 1e6 * (after.System - before.System) / images;
  perImage(state, static_cast<double>(files));
}
BENCHMARK(BM_CommitImages)
    ->Args({6000, 1})
    ->Args({6000, 10})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The ways of replacing a pass's images against each other at the same
// moment: each iteration writes the same images once per way, in an order
// that turns from one iteration to the next, so that a busy disk weighs on
// all of them alike. Counters give the milliseconds per image of each way:
//   sin_dir      fsync and rename per image, the directory never synced
//   por_imagen   fsync, rename and directory sync per image (writeAtomic)
//   fsync_N      groups of N: writeback started as each is staged, each
//                file's fsync at the commit, renames, one directory sync
//   syncfs_N     groups of N: one syncfs at the commit instead
void BM_WriteWays(benchmark::State& state) {
  Bed& bed = bedOf(10);
  std::vector<std::vector<uint8_t>> encoded = encodedImages();
  if (encoded.empty()) return state.SkipWithError("sin imágenes");
  const auto files = static_cast<size_t>(state.range(0));
  struct Way {
    std::string Name;
    int Group;  // 0: one image at a time
    outdir::GroupSync Sync;
    bool SyncDir;
    double Seconds = 0;
  };
  std::vector<Way> ways = {
      {"sin_dir", 0, outdir::GroupSync::EachFile, false},
      {"por_imagen", 0, outdir::GroupSync::EachFile, true},
      {"fsync_16", 16, outdir::GroupSync::EachFile, true},
      {"fsync_64", 64, outdir::GroupSync::EachFile, true},
      {"fsync_256", 256, outdir::GroupSync::EachFile, true},
      {"syncfs_64", 64, outdir::GroupSync::FileSystem, true},
  };
  auto writeAll = [&](const Way& way) -> std::optional<std::string> {
    std::vector<outdir::StagedImage> group;
    for (size_t i = 0; i < files; ++i) {
      const std::string path = bed.Cfg.OutputDir + "/modo-" + std::to_string(i) + ".png";
      const std::vector<uint8_t>& bytes = encoded[i % encoded.size()];
      auto write = [&](base::ByteSink& out) { return out.Write(bytes); };
      if (way.Group == 0) {
        auto file = base::AtomicFile::Create(path, {.Prefix = ".velandra-tmp-", .Suffix = ".png"});
        if (!file) return file.error().Message();
        base::Status st = write(**file);
        if (st) st = (*file)->Finish(base::DataSync::Now);
        if (st) st = (*file)->Rename();
        if (st && way.SyncDir) st = base::SyncDir((*file)->Dir());
        if (!st) return st.error().Message();
        continue;
      }
      auto staged = outdir::StageImage(path, write, way.Sync);
      if (!staged) return staged.error().Message();
      group.push_back(std::move(*staged));
      if (group.size() == static_cast<size_t>(way.Group) || i + 1 == files) {
        for (const base::Status& st : outdir::CommitImages(group, way.Sync)) {
          if (!st) return st.error().Message();
        }
      }
    }
    return std::nullopt;
  };
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < ways.size(); ++k) {
      Way& way = ways[(k + turn) % ways.size()];
      const auto start = std::chrono::steady_clock::now();
      if (auto err = writeAll(way)) return state.SkipWithError(err->c_str());
      way.Seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ++turn;
  }
  for (const Way& way : ways) {
    state.counters[way.Name] =
        1e3 * way.Seconds / (static_cast<double>(state.iterations()) * static_cast<double>(files));
  }
}
BENCHMARK(BM_WriteWays)->Arg(600)->Iterations(6)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace velandra::service

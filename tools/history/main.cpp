// velandra-history: fills a state directory's database with a long synthetic
// history, through the real store, so that every window of every view is full.
//
//   velandra-history -state DIR -n N [-days D] [-efimeras M]
//   velandra-history -h           (the usage, on standard error)
//
// Interfaces sim0 .. simN-1 get D days (365 by default) ending now: one-minute
// spans for the last two days, half-hour spans back to 32 days, six-hour spans
// before that. The history is written a group of interfaces at a time, each
// oldest first, at most a simulated day per transaction, and aged out once at
// the end as the service would have done; memory stays the same at any size.
//
// With -efimeras, M more interfaces, named as a container runtime names its
// veth ends (veth and seven hexadecimal digits), each lived between an hour
// and a day at some moment of the D days and is gone now, as on a host that
// starts and stops containers all year. Each is registered when its life
// ended, so its last sighting is that moment.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/path.h"
#include "config/config.h"
#include "config/flags.h"
#include "outdir/dirs.h"
#include "outdir/lock.h"
#include "outdir/names.h"
#include "sampler/interval.h"
#include "storage/store.h"
#include "traffic/levels.h"
#include "traffic_model.h"

namespace velandra::tools {
namespace {

constexpr const char* kUsage =
    "Uso: velandra-history -state DIR -n N [-days D] [-efimeras M] [-h]\n"
    "\n"
    "Llena la base de datos del directorio de estado con un historial sintético,\n"
    "guardado por el almacén real, para que cada ventana de cada vista esté llena.\n"
    "No debe haber un servicio en marcha sobre ese directorio.\n"
    "\n"
    "Parámetros:\n"
    "  -state DIR  Directorio de estado (se crea si no existe).\n"
    "  -n N        Número de interfaces, sim0 ... simN-1 (1-100000).\n"
    "  -days D     Días de historial hasta ahora (1-367). Predeterminado: 365\n"
    "  -efimeras M Interfaces de vida corta ya ausentes, vethXXXXXXX (0-100000):\n"
    "              cada una con entre una hora y un día de tráfico en algún momento\n"
    "              de esos días. Predeterminado: 0\n"
    "  -h          Muestra esta ayuda y termina.\n";

struct Options {
  std::string State;
  int64_t Interfaces = 0;
  int64_t Days = 365;
  int64_t Ephemeral = 0;
};

base::Result<int64_t> parseCount(std::string_view flag, std::string_view text, int64_t max,
                                 int64_t min = 1) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    return base::Fail(fmt::format("{}: valor inválido \"{}\" (debe ser un número entre {} y {})",
                                  flag, text, min, max));
  }
  return v;
}

// The command line was refused, and why is written already.
const base::Error kErrRefused = base::Error::Sentinel("línea de órdenes rechazada");

base::Error refuse(std::string_view why) {
  std::fprintf(stderr, "velandra-history: %.*s\n%s", static_cast<int>(why.size()), why.data(),
               kUsage);
  return kErrRefused;
}

// The options as the service reads its own: -h writes the usage and fails
// with config::kErrHelp; anything refused fails with kErrRefused.
base::Result<Options> parseArgs(int argc, char** argv) {
  config::FlagSet flags(kUsage, stderr);
  const std::string& state = flags.Define("state", "", "directorio de estado");
  const std::string& n = flags.Define("n", "", "número de interfaces");
  const std::string& days = flags.Define("days", "365", "días de historial");
  const std::string& ephemeral = flags.Define("efimeras", "0", "interfaces de vida corta");
  if (auto parsed = flags.Parse(std::vector<std::string>(argv + 1, argv + argc)); !parsed) {
    // The parser has written its message and the usage.
    return base::Fail(parsed.error().Is(config::kErrHelp) ? config::kErrHelp : kErrRefused);
  }
  if (!flags.Args().empty()) {
    return base::Fail(
        refuse(fmt::format("argumentos no reconocidos: [{}]", fmt::join(flags.Args(), " "))));
  }
  if (state.empty()) return base::Fail(refuse("falta -state DIR"));
  if (n.empty()) return base::Fail(refuse("falta -n N"));
  auto count = parseCount("-n", n, 100000);
  if (!count) return base::Fail(refuse(count.error().Message()));
  auto span = parseCount("-days", days, 367);
  if (!span) return base::Fail(refuse(span.error().Message()));
  auto shortLived = parseCount("-efimeras", ephemeral, 100000, 0);
  if (!shortLived) return base::Fail(refuse(shortLived.error().Message()));
  return Options{.State = base::CleanPath(state),
                 .Interfaces = *count,
                 .Days = *span,
                 .Ephemeral = *shortLived};
}

// The span length used for history that lies `age` before now: each level's
// width for as long as that level keeps its buckets.
base::Duration spanFor(base::Duration age) {
  for (const traffic::LevelRow& row : traffic::kLevels) {
    if (age <= row.Retention) return std::chrono::seconds(row.Level);
  }
  return std::chrono::seconds(traffic::kLevels.back().Level);
}

struct SimIface {
  std::string Name;
  TrafficModel Model;
  uint64_t RX = 0;
  uint64_t TX = 0;
};

sampler::Interval makeInterval(SimIface& s, int64_t index, base::Time start, base::Time end) {
  auto bytes = s.Model.Between(start, end);
  s.RX += bytes.RX;
  s.TX += bytes.TX;
  sampler::Interval iv;
  iv.Name = s.Name;
  iv.Index = index;
  iv.BootID = "velandra-history";
  iv.Start = start;
  iv.End = end;
  iv.Elapsed = end - start;
  iv.RXBytes = bytes.RX;
  iv.TXBytes = bytes.TX;
  iv.RXValid = iv.TXValid = true;
  iv.RXCounter = s.RX;
  iv.TXCounter = s.TX;
  return iv;
}

// Intervals per transaction at most, so that memory stays flat at any size.
constexpr size_t kBatch = 20000;
// Interfaces written together, day by day: each carries its generator's
// state, a few KB, so that all of them at once would grow with -n.
constexpr int64_t kGroup = 256;

// One short-lived interface: which it is and when it lived. Its traffic is
// made when it is written.
struct Life {
  int64_t Seed = 0;
  uint64_t Tag = 0;
  base::Time Start;
  base::Time End;
};

// Lives of an hour to a day each, at moments spread over the `days` before
// `end`, all over a minute before it; ordered by their end, as they would
// have been seen going.
std::vector<Life> ephemeralLives(int64_t count, int64_t days, base::Time end) {
  using std::chrono::minutes;
  const int64_t window = days * 24 * 60 - 2;  // minutes in which a life may lie
  std::vector<Life> lives;
  lives.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    std::mt19937_64 rng(0x5eedULL + static_cast<uint64_t>(i));
    const int64_t length =
        std::min(window, std::uniform_int_distribution<int64_t>(60, 24 * 60)(rng));
    const int64_t startAgo = std::uniform_int_distribution<int64_t>(length + 1, window + 1)(rng);
    // An odd multiplier is one-to-one on 28 bits: every name differs.
    const uint64_t tag = (static_cast<uint64_t>(i) + 1) * 0x9E3779B1ULL & 0xFFFFFFFULL;
    base::Time start = end - minutes(startAgo);
    lives.push_back({.Seed = i, .Tag = tag, .Start = start, .End = start + minutes(length)});
  }
  std::ranges::sort(lives, {}, &Life::End);
  return lives;
}

// Intervals gathered for the store, committed whenever kBatch are waiting.
class Batch {
 public:
  Batch(storage::Store& store, const base::ContextPtr& ctx, base::Time wall)
      : store_(store), ctx_(ctx), wall_(wall) {}

  base::Status Add(sampler::Interval iv) {
    items_.push_back(std::move(iv));
    if (items_.size() >= kBatch) return Flush();
    return {};
  }

  // As of now, like the long histories, and with nobody present: the names
  // are registered beforehand.
  base::Status Flush() {
    if (items_.empty()) return {};
    auto counts = store_.Commit(ctx_, wall_, {}, items_);
    if (!counts) return base::Fail(base::Wrap("guardando historial", counts.error()));
    spans_ += static_cast<int64_t>(items_.size());
    items_.clear();
    return {};
  }

  int64_t Spans() const { return spans_; }

 private:
  storage::Store& store_;
  const base::ContextPtr& ctx_;
  base::Time wall_;
  std::vector<sampler::Interval> items_;
  int64_t spans_ = 0;
};

// Writes the short-lived interfaces.
base::Status fillEphemeral(storage::Store& store, Batch& batch, const base::ContextPtr& ctx,
                           const Options& opt, base::Time end) {
  std::vector<Life> lives = ephemeralLives(opt.Ephemeral, opt.Days, end);
  for (size_t i = 0; i < lives.size(); ++i) {
    const Life& life = lives[i];
    SimIface iface{fmt::format("veth{:07x}", life.Tag),
                   TrafficModel(0x10000ULL + static_cast<uint64_t>(life.Seed))};
    const std::vector<std::string> name{iface.Name};
    // Registered when it appeared, last seen when it went.
    for (base::Time seen : {life.Start, life.End}) {
      if (auto st = store.Commit(ctx, seen, name, {}); !st) {
        return base::Fail(base::Wrap("registrando interfaz de vida corta", st.error()));
      }
    }
    const int64_t index = 1000 + static_cast<int64_t>(i);
    for (base::Time t = life.Start; t < life.End;) {
      base::Time next = std::min(life.End, t + spanFor(end - t));
      if (auto st = batch.Add(makeInterval(iface, index, t, next)); !st) return st;
      t = next;
    }
  }
  return batch.Flush();
}

// The long histories, kGroup interfaces at a time, oldest first, a simulated
// day per transaction at most.
base::Status fillGroups(Batch& batch, const Options& opt, base::Time begin, base::Time end) {
  for (int64_t first = 0; first < opt.Interfaces; first += kGroup) {
    std::vector<SimIface> group;
    for (int64_t i = first; i < std::min(opt.Interfaces, first + kGroup); ++i) {
      group.push_back({fmt::format("sim{}", i), TrafficModel(static_cast<uint64_t>(i) + 1)});
    }
    for (base::Time t = begin; t < end;) {
      base::Time dayEnd = std::min(end, t + std::chrono::days(1));
      while (t < dayEnd) {
        base::Time next = std::min(dayEnd, t + spanFor(end - t));
        for (size_t k = 0; k < group.size(); ++k) {
          if (group[k].Model.InGap(t, next)) continue;
          const int64_t index = first + static_cast<int64_t>(k) + 2;
          if (auto st = batch.Add(makeInterval(group[k], index, t, next)); !st) return st;
        }
        t = next;
      }
      if (auto st = batch.Flush(); !st) return st;
    }
  }
  return {};
}

base::Status fill(const Options& opt) {
  if (auto made = outdir::MakeDirs(opt.State, 0700); !made) {
    return base::Fail(base::Wrap("creando directorio de estado", made.error()));
  }
  // The running service must not see its history rewritten under it.
  auto lock = outdir::LockFile(outdir::StateLockFileName(opt.State));
  if (!lock) return base::Fail(lock.error());

  auto ctx = base::Context::Background();
  auto store = storage::Store::Open(ctx, outdir::HistoryFileName(opt.State));
  if (!store) return base::Fail(store.error());

  std::vector<std::string> names;
  for (int64_t i = 0; i < opt.Interfaces; ++i) names.push_back(fmt::format("sim{}", i));

  auto now = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  base::Time end = std::chrono::time_point_cast<base::Duration>(now);
  base::Time begin = std::chrono::floor<std::chrono::hours>(end - std::chrono::days(opt.Days));
  begin -= std::chrono::hours(base::UnixSeconds(begin) / 3600 % 6);
  // Every long-lived interface present now, registered in order of its number.
  if (auto st = (*store)->Commit(ctx, end, names, {}); !st) {
    return base::Fail(base::Wrap("guardando historial", st.error()));
  }
  // Committed as of now, so that the store skips buckets already past their
  // retention instead of writing what the cleanup would delete.
  Batch batch(**store, ctx, end);
  if (auto st = fillGroups(batch, opt, begin, end); !st) return st;
  if (auto st = fillEphemeral(**store, batch, ctx, opt, end); !st) return st;
  if (auto cleaned = (*store)->Cleanup(ctx, end, names); !cleaned) {
    return base::Fail(base::Wrap("limpiando historial", cleaned.error()));
  }
  if (auto closed = (*store)->Close(); !closed) return base::Fail(closed.error());
  std::fprintf(
      stdout, "%s\n",
      fmt::format(
          "{} interfaces{}, {} días, {} intervalos guardados en {}", opt.Interfaces,
          opt.Ephemeral > 0 ? fmt::format(" y {} de vida corta", opt.Ephemeral) : std::string(),
          opt.Days, batch.Spans(), opt.State)
          .c_str());
  return {};
}

}  // namespace
}  // namespace velandra::tools

int main(int argc, char** argv) {
  auto opt = velandra::tools::parseArgs(argc, argv);
  if (!opt) return opt.error().Is(velandra::config::kErrHelp) ? 0 : 2;
  if (auto done = velandra::tools::fill(*opt); !done) {
    std::fprintf(stderr, "velandra-history: %s\n", done.error().Message().c_str());
    return 1;
  }
  return 0;
}

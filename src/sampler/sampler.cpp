#include "sampler/sampler.h"

#include <algorithm>
#include <limits>

namespace velandra::sampler {

namespace {

constexpr char kIdentityChanged[] =
    "cambio de identidad de interfaz o de arranque; nueva referencia";
constexpr char kClockJump[] = "salto del reloj de pared o suspensión detectado; tramo invalidado";
constexpr char kTooLong[] = "intervalo excede 3 veces el período; tramo invalidado";
constexpr char kRXDown[] = "contador RX decreciente; dirección invalidada";
constexpr char kTXDown[] = "contador TX decreciente; dirección invalidada";
constexpr char kRXLeap[] =
    "contador RX con un salto mayor de 9223372036854775807 bytes; dirección invalidada";
constexpr char kTXLeap[] =
    "contador TX con un salto mayor de 9223372036854775807 bytes; dirección invalidada";

// The largest delta a sample can hold (a signed 64-bit integer). No link
// carries that much in three periods: a counter that leaps beyond it is
// broken or was replaced, and its delta is no traffic.
constexpr uint64_t kMaxDelta = std::numeric_limits<int64_t>::max();

// a - b, held at the ends of the range: a wall clock stepped across centuries
// must read as a huge jump, not wrap around into a plausible span.
int64_t subSat(int64_t a, int64_t b) {
  int64_t d;
  if (__builtin_sub_overflow(a, b, &d)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return d;
}

// |t - f| > tol, without overflowing on extreme values (f and tol are positive).
bool exceeds(int64_t t, int64_t f, int64_t tol) {
  if (t >= f) {
    return static_cast<uint64_t>(t) - static_cast<uint64_t>(f) > static_cast<uint64_t>(tol);
  }
  return static_cast<uint64_t>(f) - static_cast<uint64_t>(t) > static_cast<uint64_t>(tol);
}

}  // namespace

Sampler::Sampler(base::Duration period, base::LoggerPtr log)
    : period_(period), log_(log ? std::move(log) : base::Logger::Discard()) {}

std::vector<Interval> Sampler::Observe(base::Time wall, base::Duration mono,
                                       std::string_view bootID,
                                       std::span<const collector::Counter> counters) {
  // base::Time is already a UTC system-clock instant with no monotonic part,
  // so wall times subtract as wall-clock differences only.
  std::vector<Interval> out;
  // Only names with a reference can complete an interval.
  out.reserve(std::min(counters.size(), refs_.size()));
  const uint64_t reading = ++reading_;
  for (const collector::Counter& c : counters) {
    auto [it, inserted] = refs_.try_emplace(c.Name);
    Slot& sl = it->second;
    if (!inserted && sl.Seen == reading) continue;  // the first counter of a name wins
    sl.Seen = reading;
    cur_.ID.Index = c.Index;
    cur_.ID.Gen = c.Gen;
    cur_.ID.BootID.assign(bootID);
    cur_.Wall = wall;
    cur_.Mono = mono;
    cur_.RX = c.RX;
    cur_.TX = c.TX;
    cur_.RXOK = c.RXOK;
    cur_.TXOK = c.TXOK;
    std::swap(sl.R, cur_);  // the reading is the reference now, whatever compare says
    if (inserted) continue;
    if (auto iv = compare(it->first, cur_, sl.R)) out.push_back(std::move(*iv));
  }
  std::erase_if(refs_, [&](const auto& entry) { return entry.second.Seen != reading; });
  return out;
}

void Sampler::Reset() { refs_.clear(); }

std::optional<Interval> Sampler::compare(const std::string& name, const Ref& prev, const Ref& cur) {
  if (prev.ID != cur.ID) {
    ++refused_.IdentityChanged;
    log_->Info(kIdentityChanged, {{"if", name}});
    return std::nullopt;
  }
  const int64_t f = subSat(cur.Mono.count(), prev.Mono.count());
  if (f <= 0) return std::nullopt;

  const int64_t t = subSat(base::UnixNanos(cur.Wall), base::UnixNanos(prev.Wall));
  const int64_t tol = f / 100 + 2'000'000'000;  // f is positive: no overflow
  if (exceeds(t, f, tol)) {
    ++refused_.ClockJump;
    log_->Warn(kClockJump,
               {{"if", name}, {"pared", base::Duration(t)}, {"monotonico", base::Duration(f)}});
    return std::nullopt;
  }
  // f > 3 * period, phrased so that a long period cannot overflow.
  if (f / 3 > period_.count() || (f / 3 == period_.count() && f % 3 != 0)) {
    ++refused_.TooLong;
    log_->Info(kTooLong, {{"if", name}, {"intervalo", base::Duration(f)}});
    return std::nullopt;
  }

  Interval iv{.Name = name,
              .Index = cur.ID.Index,
              .BootID = cur.ID.BootID,
              .Start = prev.Wall,
              .End = cur.Wall,
              .Elapsed = base::Duration(f),
              .RXCounter = cur.RX,
              .TXCounter = cur.TX};
  if (prev.RXOK && cur.RXOK) {
    if (cur.RX < prev.RX) {
      ++refused_.CounterDecreased;
      log_->Warn(kRXDown, {{"if", name}, {"antes", prev.RX}, {"ahora", cur.RX}});
    } else if (cur.RX - prev.RX > kMaxDelta) {
      ++refused_.CounterLeap;
      log_->Warn(kRXLeap, {{"if", name}, {"antes", prev.RX}, {"ahora", cur.RX}});
    } else {
      iv.RXBytes = cur.RX - prev.RX;
      iv.RXValid = true;
    }
  }
  if (prev.TXOK && cur.TXOK) {
    if (cur.TX < prev.TX) {
      ++refused_.CounterDecreased;
      log_->Warn(kTXDown, {{"if", name}, {"antes", prev.TX}, {"ahora", cur.TX}});
    } else if (cur.TX - prev.TX > kMaxDelta) {
      ++refused_.CounterLeap;
      log_->Warn(kTXLeap, {{"if", name}, {"antes", prev.TX}, {"ahora", cur.TX}});
    } else {
      iv.TXBytes = cur.TX - prev.TX;
      iv.TXValid = true;
    }
  }
  if (!iv.RXValid && !iv.TXValid) return std::nullopt;
  return iv;
}

}  // namespace velandra::sampler

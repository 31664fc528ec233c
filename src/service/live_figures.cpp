#include "service/live_figures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "storage/reader.h"

namespace velandra::service {
namespace {

int32_t minuteOf(base::Time t) {
  const int64_t s = base::UnixSeconds(t);
  return static_cast<int32_t>(s >= 0 ? s / 60 : (s - 59) / 60);
}

float rateOf(double bytes, double secs) {
  return secs > 0 ? static_cast<float>(bytes * 8 / secs) : std::numeric_limits<float>::quiet_NaN();
}

bool holdsNothing(const traffic::PeriodTotal& t) {
  return t.Total() == 0 && t.RXSecs == 0 && t.TXSecs == 0;
}

}  // namespace

LiveFigures::LiveFigures(const base::TimeZone* zone, base::Duration sampleInterval,
                         base::Time started)
    : cal_(zone) {
  figures_.Started = started;
  figures_.SampleInterval = sampleInterval;
}

base::Status LiveFigures::Seed(const std::string& historyPath, base::Time now) {
  auto reader = storage::Reader::Open(historyPath);
  if (!reader) return base::Fail(reader.error());
  auto ifaces = (*reader)->Interfaces();
  if (!ifaces) return base::Fail(ifaces.error());
  // In the order of the ids, which lead the key of the buckets: on a history
  // out of the page cache, reads that follow each other through the file.
  std::sort(ifaces->begin(), ifaces->end(),
            [](const storage::Iface& a, const storage::Iface& b) { return a.ID < b.ID; });
  const base::Time monthStart = cal_.MonthAt(now).Start;
  std::lock_guard lock(mu_);
  for (const storage::Iface& iface : *ifaces) {
    if (iface.LastSeen < monthStart) continue;
    State& s = stateOf(iface.Name, now);
    s.Shown.FileBase = iface.FileBase;
    if (auto st = seedTotals(**reader, iface.ID, s); !st) return st;
    s.Shown.Today = s.Today.Result(s.TodayLevel, now);
    s.Shown.Month = s.Month.Result(s.MonthLevel, now);
  }
  figures_.AsOf = now;
  publish();
  return {};
}

base::Status LiveFigures::seedTotals(storage::Reader& reader, int64_t id, State& s) {
  // The buckets of `level` that may hold time of `p`: the one holding its
  // start may begin before it.
  auto from = [](const traffic::Period& p, int64_t level) {
    return base::UnixSeconds(p.Start) - level + 1;
  };
  const traffic::Period& day = s.Today.Period();
  const traffic::Period& month = s.Month.Period();
  const bool dayInMonth =
      s.TodayLevel == s.MonthLevel && day.Start >= month.Start && day.End <= month.End;
  if (!dayInMonth) {
    for (auto [tally, level] : {std::pair{&s.Today, s.TodayLevel}, {&s.Month, s.MonthLevel}}) {
      auto buckets = reader.Buckets(id, level, from(tally->Period(), level),
                                    base::UnixSeconds(tally->Period().End));
      if (!buckets) return base::Fail(buckets.error());
      for (const traffic::Bucket& b : *buckets) tally->AddBucket(b, level);
    }
    return {};
  }
  // Both totals from the same level, as in most zones: the month's buckets
  // hold the day's, picked from them by the bounds a query of its own would take.
  const int64_t level = s.MonthLevel;
  auto buckets = reader.Buckets(id, level, from(month, level), base::UnixSeconds(month.End));
  if (!buckets) return base::Fail(buckets.error());
  const int64_t dayFrom = from(day, level), dayTo = base::UnixSeconds(day.End);
  for (const traffic::Bucket& b : *buckets) {
    s.Month.AddBucket(b, level);
    const int64_t start = base::UnixSeconds(b.Start);
    if (start >= dayFrom && start < dayTo) s.Today.AddBucket(b, level);
  }
  return {};
}

void LiveFigures::Committed(base::Time asOf, const std::vector<std::string>& present,
                            const std::vector<sampler::Interval>& intervals) {
  std::lock_guard lock(mu_);
  figures_.AsOf = asOf;
  for (auto& [name, s] : states_) s.Shown.Present = false;
  presentStates(present, asOf);
  for (State* s : present_) s->Shown.Present = true;
  // The intervals follow the order of the present names, some of which have
  // none: each is looked for from the one after the previous interval's.
  size_t next = 0;
  for (const sampler::Interval& iv : intervals) {
    size_t k = next;
    while (k < present.size() && present[k] != iv.Name) ++k;
    if (k < present.size()) {
      addInterval(*present_[k], iv);
      next = k + 1;
    } else {
      addInterval(stateOf(iv.Name, asOf), iv);
    }
  }
  for (auto it = states_.begin(); it != states_.end();) {
    State& s = it->second;
    roll(s, asOf);
    s.Shown.Today = s.Today.Result(s.TodayLevel, asOf);
    s.Shown.Month = s.Month.Result(s.MonthLevel, asOf);
    if (!s.Shown.Present) {
      // The hour is kept for the interfaces present only.
      s.Shown.Hour.reset();
      s.Open = {};
      // Gone, and nothing of it this month: nothing to show any more.
      if (holdsNothing(s.Shown.Month) && holdsNothing(s.Shown.Today)) {
        it = states_.erase(it);
        continue;
      }
    }
    ++it;
  }
  publish();
}

void LiveFigures::Passed(base::Time when, const std::vector<storage::Iface>& drawn) {
  std::lock_guard lock(mu_);
  figures_.LastPass = when;
  for (const storage::Iface& iface : drawn) {
    if (auto it = states_.find(iface.Name); it != states_.end()) {
      it->second.Shown.FileBase = iface.FileBase;
    }
  }
  publish();
}

LiveFigures::State& LiveFigures::stateOf(const std::string& name, base::Time at) {
  auto it = states_.find(name);
  if (it != states_.end()) return it->second;
  const traffic::Period day = cal_.DayAt(at), month = cal_.MonthAt(at);
  State& s = states_.try_emplace(name, day, month).first->second;
  s.TodayLevel = traffic::LevelFor(day, at);
  s.MonthLevel = traffic::LevelFor(month, at);
  s.Shown.Name = name;
  return s;
}

void LiveFigures::presentStates(const std::vector<std::string>& present, base::Time at) {
  present_.resize(present.size(), nullptr);
  for (size_t i = 0; i < present.size(); ++i) {
    State* s = present_[i];
    if (s == nullptr || s->Shown.Name != present[i]) present_[i] = &stateOf(present[i], at);
  }
}

void LiveFigures::roll(State& s, base::Time at) {
  if (at >= s.Today.Period().End) {
    s.Today = traffic::Tally(cal_.DayAt(at));
    s.TodayLevel = traffic::LevelFor(s.Today.Period(), at);
  }
  if (at >= s.Month.Period().End) {
    s.Month = traffic::Tally(cal_.MonthAt(at));
    s.MonthLevel = traffic::LevelFor(s.Month.Period(), at);
  }
}

void LiveFigures::addInterval(State& s, const sampler::Interval& iv) {
  // The part of an interval before a midnight belongs to a day no longer shown.
  roll(s, iv.End - base::Duration(1));
  const traffic::IntervalBytes bytes{iv.RXBytes, iv.TXBytes, iv.RXValid, iv.TXValid};
  s.Today.AddInterval(iv.Start, iv.End, bytes);
  s.Month.AddInterval(iv.Start, iv.End, bytes);

  web::IfaceFigures& shown = s.Shown;
  shown.LastStep = iv.End;
  shown.RXBPS = iv.RXValid ? std::optional(iv.RXbps()) : std::nullopt;
  shown.TXBPS = iv.TXValid ? std::optional(iv.TXbps()) : std::nullopt;

  const int32_t minute = minuteOf(iv.End);
  if (minute != s.Open.Index) {
    const Minute closed = s.Open;
    s.Open = {.Index = minute};
    auto hour = std::make_shared<std::vector<web::MinuteRate>>();
    hour->reserve(kHourPoints);
    if (shown.Hour) {
      for (const web::MinuteRate& p : *shown.Hour) {
        if (p.Minute > minute - kHourPoints) hour->push_back(p);
      }
    }
    if ((closed.RXSecs > 0 || closed.TXSecs > 0) && closed.Index > minute - kHourPoints) {
      hour->push_back({closed.Index, rateOf(closed.RXBytes, closed.RXSecs),
                       rateOf(closed.TXBytes, closed.TXSecs)});
    }
    shown.Hour = std::move(hour);
  }
  const double secs = std::chrono::duration<double>(iv.Duration()).count();
  if (iv.RXValid) {
    s.Open.RXBytes += static_cast<double>(iv.RXBytes);
    s.Open.RXSecs += secs;
  }
  if (iv.TXValid) {
    s.Open.TXBytes += static_cast<double>(iv.TXBytes);
    s.Open.TXSecs += secs;
  }
}

void LiveFigures::publish() {
  auto f = std::make_shared<web::Figures>();
  f->Zone = cal_.Zone();
  f->Started = figures_.Started;
  f->SampleInterval = figures_.SampleInterval;
  f->LastPass = figures_.LastPass;
  f->AsOf = figures_.AsOf;
  f->Ifaces.reserve(states_.size());
  for (const auto& [name, s] : states_) f->Ifaces.push_back(s.Shown);
  f->IndexFileBases();
  board_.Publish(std::move(f));
}

}  // namespace velandra::service

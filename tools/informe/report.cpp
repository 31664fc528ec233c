#include "informe/report.h"

#include <algorithm>
#include <map>

#include "base/quote.h"
#include "traffic/levels.h"

namespace velandra::informe {
namespace {

// How many hours the hour list goes back.
constexpr size_t kHourRows = 48;

base::Time retained(base::Time now) { return now - traffic::kLevels.back().Retention; }

// The periods of one kind that reach into the retained history, oldest first,
// ending with the one that holds `now`.
std::vector<Period> backTo(const Calendar& cal, Period p, base::Time oldest, int cutDay,
                           size_t limit) {
  std::vector<Period> out;
  while (p.End > oldest && out.size() < limit) {
    out.push_back(p);
    p = cal.Before(p, cutDay);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// One interface's buckets, read once per level over the span its periods need.
class Source {
 public:
  Source(storage::Reader& reader, int64_t id) : reader_(reader), id_(id) {}

  void Want(const Period& p, int64_t level) {
    int64_t start = base::UnixSeconds(p.Start), end = base::UnixSeconds(p.End);
    auto [it, fresh] = spans_.try_emplace(level, start, end);
    if (fresh) return;
    it->second.first = std::min(it->second.first, start);
    it->second.second = std::max(it->second.second, end);
  }

  base::Status Load() {
    for (auto& [level, span] : spans_) {
      // The bucket holding the first period's start begins before it.
      auto got = reader_.Buckets(id_, level, span.first - level + 1, span.second);
      if (!got) return base::Fail(got.error());
      buckets_[level] = std::move(*got);
    }
    return {};
  }

  informe::Row Row(const Period& p, int64_t level, base::Time now) const {
    auto it = buckets_.find(level);
    if (it == buckets_.end()) return Total(p, level, {}, now);
    return Total(p, level, it->second, now);
  }

 private:
  storage::Reader& reader_;
  int64_t id_;
  // Level to the [from, to) its periods need, in Unix seconds as the store keys buckets.
  std::map<int64_t, std::pair<int64_t, int64_t>> spans_;
  std::map<int64_t, std::vector<traffic::Bucket>> buckets_;
};

// The periods of `list` that reach into [from, to).
std::vector<Period> within(std::vector<Period> list, base::Time from, base::Time to) {
  std::erase_if(list, [&](const Period& p) { return p.End <= from || p.Start >= to; });
  return list;
}

void lastRows(std::vector<Row>& rows, int last) {
  if (last > 0 && rows.size() > static_cast<size_t>(last)) {
    rows.erase(rows.begin(), rows.end() - last);
  }
}

struct Plan {
  Period Today, Yesterday, Month, LastMonth, Year, Billing;
  std::vector<Period> Hours, Days, Weeks, Months, Billings, Years;
};

Plan plan(const Calendar& cal, const Request& req, base::Time now) {
  Plan p;
  p.Today = cal.DayAt(now);
  p.Yesterday = cal.Before(p.Today, req.CutDay);
  p.Month = cal.MonthAt(now);
  p.LastMonth = cal.Before(p.Month, req.CutDay);
  p.Year = cal.YearAt(now);
  p.Billing = cal.BillingAt(now, req.CutDay);
  base::Time oldest = retained(now);
  if (req.Sections & kHours) p.Hours = backTo(cal, cal.HourAt(now), oldest, req.CutDay, kHourRows);
  if (req.Sections & (kDays | kTop)) p.Days = backTo(cal, p.Today, oldest, req.CutDay, SIZE_MAX);
  if (req.Sections & kWeeks) {
    p.Weeks = backTo(cal, cal.WeekAt(now), oldest, req.CutDay, SIZE_MAX);
  }
  if (req.Sections & kMonths) p.Months = backTo(cal, p.Month, oldest, req.CutDay, SIZE_MAX);
  if (req.Sections & kBilling) p.Billings = backTo(cal, p.Billing, oldest, req.CutDay, SIZE_MAX);
  if (req.Sections & kYears) p.Years = backTo(cal, p.Year, oldest, req.CutDay, SIZE_MAX);
  if (req.From || req.To) {
    base::Time from = req.From ? cal.DayOf(*req.From).Start : base::Time::min();
    base::Time to = req.To ? cal.DayOf(*req.To).End : base::Time::max();
    for (auto* list : {&p.Hours, &p.Days, &p.Weeks, &p.Months, &p.Billings, &p.Years}) {
      *list = within(std::move(*list), from, to);
    }
  }
  return p;
}

std::vector<Row> rows(const Source& src, const std::vector<Period>& periods, base::Time now) {
  std::vector<Row> out;
  for (const Period& p : periods) {
    Row r = src.Row(p, LevelFor(p, now), now);
    // Before the first observation there is no history to speak of.
    if (out.empty() && r.RXSecs <= 0 && r.TXSecs <= 0 && r.Total() == 0) continue;
    out.push_back(r);
  }
  return out;
}

std::vector<Row> busiest(std::vector<Row> days, int top) {
  std::erase_if(days, [](const Row& r) { return r.Total() == 0; });
  std::stable_sort(days.begin(), days.end(),
                   [](const Row& a, const Row& b) { return a.Total() > b.Total(); });
  if (days.size() > static_cast<size_t>(top)) days.resize(static_cast<size_t>(top));
  return days;
}

base::Result<IfaceReport> one(storage::Reader& reader, const storage::Iface& iface,
                              const Request& req, const Plan& plan, base::Time now) {
  Source src(reader, iface.ID);
  auto want = [&](const Period& p) { src.Want(p, LevelFor(p, now)); };
  // A list alone needs none of the summary's minutes of today and yesterday.
  const bool summary = (req.Sections & kSummary) || req.SummaryAlways;
  if (summary) {
    for (const Period* p :
         {&plan.Today, &plan.Yesterday, &plan.Month, &plan.LastMonth, &plan.Year, &plan.Billing}) {
      want(*p);
    }
  }
  for (const auto* list :
       {&plan.Hours, &plan.Days, &plan.Weeks, &plan.Months, &plan.Billings, &plan.Years}) {
    for (const Period& p : *list) want(p);
  }
  if (auto st = src.Load(); !st) return base::Fail(st.error());

  auto row = [&](const Period& p) { return src.Row(p, LevelFor(p, now), now); };
  IfaceReport out;
  out.Name = iface.Name;
  out.Loopback = IsLoopback(iface.Name, req.SysClassNet);
  if (summary) {
    out.Sum = {row(plan.Today),
               row(plan.Yesterday),
               row(plan.Month),
               row(plan.LastMonth),
               row(plan.Year),
               row(plan.Billing),
               {},
               {},
               {}};
    out.Sum.TodayForecast = Project(out.Sum.Today, now);
    out.Sum.MonthForecast = Project(out.Sum.ThisMonth, now);
    out.Sum.BillingForecast = Project(out.Sum.ThisBilling, now);
  }
  out.Hours = rows(src, plan.Hours, now);
  out.Days = rows(src, plan.Days, now);
  out.Weeks = rows(src, plan.Weeks, now);
  out.Months = rows(src, plan.Months, now);
  out.Billing = rows(src, plan.Billings, now);
  out.Years = rows(src, plan.Years, now);
  if (req.Sections & kTop) out.TopDays = busiest(out.Days, req.Top);
  if (!(req.Sections & kDays)) out.Days.clear();
  for (auto* list : {&out.Hours, &out.Days, &out.Weeks, &out.Months, &out.Billing, &out.Years}) {
    lastRows(*list, req.Last);
  }
  return out;
}

}  // namespace

base::Result<Report> Build(storage::Reader& reader, const Request& req, base::Time now,
                           const Calendar& cal) {
  auto ifaces = reader.Interfaces();
  if (!ifaces) return base::Fail(ifaces.error());
  std::vector<storage::Iface> chosen;
  if (req.Names.empty()) {
    chosen = std::move(*ifaces);
  } else {
    std::vector<bool> taken(ifaces->size(), false);
    for (const std::string& item : req.Names) {
      auto one = config::NamePatterns::Parse("-if", item);
      if (!one) return base::Fail(one.error());
      bool any = false;
      for (size_t k = 0; k < ifaces->size(); ++k) {
        if (!one->Matches((*ifaces)[k].Name)) continue;
        any = true;
        if (!taken[k]) chosen.push_back((*ifaces)[k]);
        taken[k] = true;
      }
      if (any) continue;
      if (item.find_first_of("*?[\\") == std::string::npos) {
        return base::Fail("no hay historial de la interfaz " + base::Quote(item));
      }
      return base::Fail("ninguna interfaz del historial responde a " + base::Quote(item));
    }
  }
  std::erase_if(chosen, [&](const storage::Iface& i) { return req.Skip.Matches(i.Name); });
  Plan p = plan(cal, req, now);
  Report report;
  report.Now = now;
  report.Sections = req.Sections;
  report.CutDay = req.CutDay;
  auto newest = reader.NewestSample();
  if (!newest) return base::Fail(newest.error());
  report.NewestSample = *newest;
  auto firsts = reader.FirstSeen();
  if (!firsts) return base::Fail(firsts.error());
  for (const auto& iface : chosen) {
    auto r = one(reader, iface, req, p, now);
    if (!r) return base::Fail(r.error());
    if (auto it = firsts->find(iface.ID); it != firsts->end()) r->FirstSample = it->second;
    report.Ifaces.push_back(std::move(*r));
  }
  return report;
}

}  // namespace velandra::informe

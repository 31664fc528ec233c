// A history of known traffic, written through the real store into a real
// file, and the independent sums that a report's rows must equal.
#pragma once

#include <date/date.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/zone.h"
#include "informe/report.h"
#include "sampler/interval.h"
#include "storage/reader.h"
#include "storage/store.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace velandra::informe {

inline base::Time At(int64_t unixSeconds) { return base::FromUnixSeconds(unixSeconds); }

// A span of `name` over [start, end] with both directions valid, measured
// for exactly its wall-clock length.
inline sampler::Interval Span(const std::string& name, int64_t start, int64_t end, uint64_t rx,
                              uint64_t tx, int64_t index = 2) {
  sampler::Interval iv;
  iv.Name = name;
  iv.Index = index;
  iv.BootID = "informe-test";
  iv.Start = At(start);
  iv.End = At(end);
  iv.Elapsed = iv.End - iv.Start;
  iv.RXBytes = rx;
  iv.TXBytes = tx;
  iv.RXValid = iv.TXValid = true;
  return iv;
}

// Unix seconds of a UTC civil time.
inline int64_t Utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
  auto day = date::sys_days(date::year(y) / date::month(m) / date::day(d));
  return day.time_since_epoch().count() * 86400 + hh * 3600 + mm * 60;
}

class History {
 public:
  History() : path_(dir_.File("history.sqlite3")) {
    auto opened = storage::Store::Open(base::Context::Background(), path_);
    EXPECT_TRUE(opened) << opened.error().Message();
    if (opened) store_ = std::move(*opened);
  }

  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_.Path(); }

  // Traffic of `name` at constant rates over [from, to), in spans of `step`
  // seconds, each committed as the service would at its end.
  void Steady(const std::string& name, int64_t from, int64_t to, uint64_t rxPerSec,
              uint64_t txPerSec, int64_t step = 600, int64_t index = 2) {
    std::vector<sampler::Interval> ivs;
    for (int64_t t = from; t < to; t += step) {
      int64_t end = std::min(to, t + step);
      ivs.push_back(Span(name, t, end, rxPerSec * static_cast<uint64_t>(end - t),
                         txPerSec * static_cast<uint64_t>(end - t), index));
    }
    Commit(ivs);
  }

  // One span with the bytes given.
  void Once(const std::string& name, int64_t from, int64_t to, uint64_t rx, uint64_t tx) {
    Commit({Span(name, from, to, rx, tx)});
  }

  void Commit(const std::vector<sampler::Interval>& ivs) {
    ASSERT_TRUE(store_);
    // A day per transaction, each at its own time, as the service would
    // have written it: the store leaves out buckets already past retention.
    for (size_t first = 0; first < ivs.size();) {
      size_t last = first;
      while (last + 1 < ivs.size() && ivs[last + 1].End - ivs[first].End < std::chrono::hours(24))
        ++last;
      std::vector<sampler::Interval> step(ivs.begin() + static_cast<std::ptrdiff_t>(first),
                                          ivs.begin() + static_cast<std::ptrdiff_t>(last) + 1);
      auto c =
          store_->Commit(base::Context::Background(), step.back().End, {step.back().Name}, step);
      ASSERT_TRUE(c) << c.error().Message();
      EXPECT_EQ(c->Inserted, static_cast<int64_t>(step.size()));
      first = last + 1;
    }
  }

  // The report as of `now` (Unix seconds) in `zone`.
  Report Build(const std::string& zone, int64_t now, Request req = {}) {
    auto reader = storage::Reader::Open(path_);
    EXPECT_TRUE(reader) << reader.error().Message();
    if (!reader) return {};
    Calendar cal(base::LocateZone(zone));
    auto r = informe::Build(**reader, req, At(now), cal);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : Report{};
  }

  struct Sums {
    double Rx = 0, Tx = 0, RxSecs = 0, TxSecs = 0;
  };

  // Straight from the stored rows in SQL: each bucket of `level` counted for
  // the share of it that lies inside [from, to).
  Sums Stored(const std::string& name, int64_t level, int64_t from, int64_t to) {
    support::Db raw(path_);
    std::string share = "(min(bucket+level," + std::to_string(to) + ")-max(bucket," +
                        std::to_string(from) + "))*1.0/level";
    auto rows =
        raw.Query("SELECT coalesce(sum(rx_bytes*" + share + "),0),coalesce(sum(tx_bytes*" + share +
                  "),0),coalesce(sum(rx_secs*" + share + "),0),coalesce(sum(tx_secs*" + share +
                  "),0) FROM aggregates JOIN interfaces ON id=iface_id WHERE name='" + name +
                  "' AND level=" + std::to_string(level) + " AND bucket<" + std::to_string(to) +
                  " AND bucket+level>" + std::to_string(from));
    return {std::stod(rows[0][0]), std::stod(rows[0][1]), std::stod(rows[0][2]),
            std::stod(rows[0][3])};
  }

  // Every field of `row` against the stored rows of its level.
  void ExpectStored(const std::string& name, const Row& row) {
    int64_t start = base::UnixSeconds(row.P.Start);
    Sums s = Stored(name, row.Level, start, base::UnixSeconds(row.P.End));
    EXPECT_NEAR(static_cast<double>(row.RX), s.Rx, 1) << start;
    EXPECT_NEAR(static_cast<double>(row.TX), s.Tx, 1) << start;
    EXPECT_NEAR(row.RXSecs, s.RxSecs, 1e-6) << start;
    EXPECT_NEAR(row.TXSecs, s.TxSecs, 1e-6) << start;
  }

  storage::Store& Store() { return *store_; }

 private:
  support::TempDir dir_;
  std::string path_;
  std::unique_ptr<storage::Store> store_;
};

inline Request Ask(unsigned sections, int cutDay = 1, int top = 10) {
  Request r;
  r.Sections = sections;
  r.CutDay = cutDay;
  r.Top = top;
  return r;
}

inline Request Named(std::vector<std::string> names) {
  Request r;
  r.Names = std::move(names);
  return r;
}

inline const IfaceReport* Find(const Report& r, const std::string& name) {
  for (const auto& i : r.Ifaces) {
    if (i.Name == name) return &i;
  }
  return nullptr;
}

// The row of `rows` that starts at `start` (Unix seconds), or null.
inline const Row* StartingAt(const std::vector<Row>& rows, int64_t start) {
  for (const auto& r : rows) {
    if (r.P.Start == At(start)) return &r;
  }
  return nullptr;
}

}  // namespace velandra::informe

/*
 * Turns sample rows back into intervals and undoes what a sample added to the history.
 * ReadStoredSamples steps a statement the caller has bound until its rows run out; TakeOut then
 * splits such an interval into its bucket shares, subtracts each, drops buckets left empty and
 * deletes the row. Neither opens a transaction, so a failure midway through TakeOut leaves the
 * earlier changes for the caller to roll back.
 */
#include "storage/stored_samples.h"

#include <string>

#include "aggregate/split.h"

namespace velandra::storage {
namespace {

// rx_max and tx_max stay as they are: a maximum cannot be undone by subtraction.
constexpr const char* kTakeAggregate =
    "UPDATE aggregates SET rx_bytes=rx_bytes-?,tx_bytes=tx_bytes-?,rx_secs=rx_secs-?,"
    "tx_secs=tx_secs-? WHERE iface_id=? AND level=? AND bucket=?";
// A bucket left without a second observed holds nothing but rounding.
constexpr const char* kDropEmptyAggregate =
    "DELETE FROM aggregates WHERE iface_id=? AND level=? AND bucket=? AND rx_secs<1e-6 AND "
    "tx_secs<1e-6";
constexpr const char* kDeleteSample = "DELETE FROM samples WHERE iface_id=? AND end_ns=?";

// A counter reading as U64blob wrote it; 0 for anything else.
uint64_t fromBlob(const std::string& bytes) {
  if (bytes.size() != 8) return 0;
  uint64_t v = 0;
  // Most significant byte first: six zero bytes, then 1 and 2, give 258. The cast keeps a negative
  // char from setting the higher bits.
  for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

}  // namespace

base::Result<std::vector<StoredSample>> ReadStoredSamples(Stmt& stmt) {
  std::vector<StoredSample> out;
  for (;;) {
    auto row = stmt.Step();
    if (!row) return base::Fail(row.error());
    if (!*row) break;
    StoredSample s{.ID = stmt.Int64(0)};
    sampler::Interval& iv = s.Interval;
    iv.End = base::FromUnixNanos(stmt.Int64(1));
    iv.Start = base::FromUnixNanos(stmt.Int64(2));
    // The monotonic span is not stored; within one setting of the wall clock
    // the wall span is the same to a few milliseconds.
    iv.Elapsed = iv.End - iv.Start;
    iv.Index = stmt.Int64(3);
    iv.RXValid = stmt.Int64(4) != 0;
    iv.TXValid = stmt.Int64(5) != 0;
    iv.RXBytes = static_cast<uint64_t>(stmt.Int64(6));
    iv.TXBytes = static_cast<uint64_t>(stmt.Int64(7));
    iv.RXCounter = fromBlob(stmt.Text(8));
    iv.TXCounter = fromBlob(stmt.Text(9));
    out.push_back(std::move(s));
  }
  stmt.Reset();
  return out;
}

base::Status TakeOut(Db& tx, const StoredSample& s, std::vector<traffic::Contribution>& parts) {
  auto take = tx.Cached(kTakeAggregate);
  if (!take) return base::Fail(take.error());
  auto drop = tx.Cached(kDropEmptyAggregate);
  if (!drop) return base::Fail(drop.error());
  aggregate::Split(s.Interval, parts);
  for (const auto& c : parts) {
    auto st = (*take)
                  ->Bind(1, c.RXBytes)
                  .Bind(2, c.TXBytes)
                  .Bind(3, c.RXSecs)
                  .Bind(4, c.TXSecs)
                  .Bind(5, s.ID)
                  .Bind(6, c.Level)
                  .Bind(7, c.Bucket)
                  .Run();
    if (!st) return st;
    // Both directions must be empty for the row to go: with rx_secs at 0 and tx_secs at 30 it
    // stays.
    if (st = (*drop)->Bind(1, s.ID).Bind(2, c.Level).Bind(3, c.Bucket).Run(); !st) return st;
  }
  auto del = tx.Cached(kDeleteSample);
  if (!del) return base::Fail(del.error());
  // The row is found by its end, so s must still carry the stored one.
  return (*del)->Bind(1, s.ID).Bind(2, base::UnixNanos(s.Interval.End)).Run();
}

}  // namespace velandra::storage

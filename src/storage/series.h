// Reading one interface's series: the statements and the filling that the
// snapshot stream and the per-interface reads share.
#pragma once

#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "storage/db.h"
#include "storage/records.h"
#include "traffic/view.h"

namespace velandra::storage {

inline constexpr const char* kReadBuckets =
    "SELECT bucket,rx_bytes,tx_bytes,rx_secs,tx_secs,rx_max,tx_max "
    "FROM aggregates WHERE iface_id=? AND level=? AND bucket>=? AND bucket<=? "
    "ORDER BY bucket";
inline constexpr const char* kReadLastRX =
    "SELECT end_ns,rx_bps FROM samples WHERE iface_id=? AND rx_valid=1\n\t\t"
    "ORDER BY end_ns DESC LIMIT 1";
inline constexpr const char* kReadLastTX =
    "SELECT end_ns,tx_bps FROM samples WHERE iface_id=? AND tx_valid=1\n\t\t"
    "ORDER BY end_ns DESC LIMIT 1";

// The three statements above, prepared on the connection that reads.
struct SeriesStmts {
  Stmt& Buckets;
  Stmt& LastRX;
  Stmt& LastTX;
};

// Sets d.Series (one list per window's level, each window reaching one bucket
// further back than its start, so the bucket holding the start is included),
// d.LastRX and d.LastTX, as of `wall`.
base::Status FillSeries(const SeriesStmts& stmts, base::Time wall,
                        const std::vector<traffic::Window>& windows, IfaceData& d);

}  // namespace velandra::storage

// Reading rows that more than one reader of the store reads alike.
//
//   auto mode = FirstText(db, "PRAGMA journal_mode");
//   stmt.Bind(1, id).Bind(2, level).Bind(3, from).Bind(4, to);
//   auto buckets = StepBuckets(stmt);
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "storage/db.h"
#include "storage/records.h"
#include "traffic/bucket.h"

namespace velandra::storage {

// The first row of a query that yields one text, as text; no row is an error.
base::Result<std::string> FirstText(Db& db, const char* sql);

// The interface of the current row of a statement whose first four columns
// are id, name, file_base and last_seen of the interfaces table. A last_seen
// beyond the time range (a damaged file) is held at its end.
Iface ReadIface(const Stmt& stmt);

// Every row of a bound statement whose columns are bucket, rx_bytes, tx_bytes,
// rx_secs, tx_secs, rx_max, tx_max, in the order it yields them. The statement
// is reset on every path.
base::Result<std::vector<traffic::Bucket>> StepBuckets(Stmt& stmt);

}  // namespace velandra::storage

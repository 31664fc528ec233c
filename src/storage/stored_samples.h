// Samples read back from the store, and taken out of it again with their
// share of every bucket: what moving samples to another time, and making room
// for others, is made of.
//
//   auto moving = ReadStoredSamples(*stmt);  // the columns of kStoredSampleColumns
//   for (const StoredSample& s : *moving) TakeOut(tx, s, parts);
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "sampler/interval.h"
#include "storage/db.h"
#include "traffic/bucket.h"

namespace velandra::storage {

// The columns ReadStoredSamples reads, in its order.
inline constexpr const char* kStoredSampleColumns =
    "iface_id,end_ns,start_ns,ifindex,rx_valid,tx_valid,rx_bytes,tx_bytes,rx_counter,tx_counter";

struct StoredSample {
  int64_t ID = 0;
  sampler::Interval Interval{};
};

// Every row of `stmt`, which selects kStoredSampleColumns; BootID is left empty.
base::Result<std::vector<StoredSample>> ReadStoredSamples(Stmt& stmt);

// Takes one stored sample out: its row, and its share of every bucket.
// `parts` is the caller's buffer.
base::Status TakeOut(Db& tx, const StoredSample& s, std::vector<traffic::Contribution>& parts);

}  // namespace velandra::storage

// What one write transaction registers, kept apart from the store's caches
// until the transaction has committed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "storage/records.h"

namespace velandra::storage {

struct PendingRegistry {
  std::unordered_map<std::string, Iface> Ifaces;
  std::unordered_set<std::string> Bases;
  // Interface id to the newest end of the samples stored for it in this transaction.
  std::unordered_map<int64_t, int64_t> Ends;
};

}  // namespace velandra::storage

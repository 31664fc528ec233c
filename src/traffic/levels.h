// The aggregate levels and how long each kind of history is kept.
//
//   for (const traffic::LevelRow& row : traffic::kLevels) prune(row.Level, wall - row.Retention);
//   if (const traffic::LevelRow* row = traffic::FindLevel(60)) keep = row->Retention;
//
// Plain constants: the store, the aggregation and the views all read these
// and nothing else defines them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/time.h"

namespace velandra::traffic {

// One row of `kLevels`.
struct LevelRow {
  std::string_view Label;
  // Bucket width in seconds; also the level's identity wherever it is stored.
  int64_t Level;
  // How long the level's buckets stay in the store.
  base::Duration Retention;
};

// Each width divides 86400, so no bucket straddles a UTC midnight. Each
// retention is longer than the span of the view that reads the level.
inline constexpr std::array<LevelRow, 3> kLevels{{
    {"1m", 60, std::chrono::hours(48)},
    {"30m", 1800, std::chrono::hours(768)},
    {"6h", 21600, std::chrono::hours(8808)},
}};

// The row of `kLevels` whose width is `level`, or null.
constexpr const LevelRow* FindLevel(int64_t level) {
  for (const LevelRow& row : kLevels) {
    if (row.Level == level) return &row;
  }
  return nullptr;
}

// Raw samples serve only the newest rates; older ones live on in the aggregates.
inline constexpr base::Duration kSampleRetention = std::chrono::hours(48);

// An interface that is not present is still drawn while it has history this recent.
inline constexpr base::Duration kListedFor = std::chrono::days(365);

}  // namespace velandra::traffic

// Waiting, within a bound, for log records written by another thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/logger.h"

namespace velandra::collector::testing {

// The records with `message` once there are at least `count`, or what there
// is after `limit`.
inline std::vector<base::Record> waitForRecords(
    const base::MemorySink& sink, std::string_view message, size_t count = 1,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = sink.find(message);
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The text form of attribute `key`, or "<ausente>".
inline std::string attrText(const base::Record& record, std::string_view key) {
  for (const base::Attr& a : record.attrs) {
    if (a.key == key) return base::format_value(a.value);
  }
  return "<ausente>";
}

}  // namespace velandra::collector::testing

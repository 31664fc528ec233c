// Looking at what a logger wrote into a base::MemorySink: a record's
// attributes as the log line shows them, and a bounded wait for records that
// another thread writes.
//
//   auto sink = std::make_shared<base::MemorySink>();
//   ...
//   auto removed = support::WaitForRecords(*sink, "interfaz eliminada", 2);
//   EXPECT_EQ(support::AttrText(removed[0], "if"), "vla0");
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/logger.h"

namespace velandra::support {

// A record's attributes as the log line writes them, in order.
std::vector<std::pair<std::string, std::string>> Attrs(const base::Record& record);

// The text form of attribute `key`, or "<ausente>".
std::string AttrText(const base::Record& record, std::string_view key);

// The records with `message` once there are at least `count`, or what there
// is after `limit`.
std::vector<base::Record> WaitForRecords(
    const base::MemorySink& sink, std::string_view message, size_t count = 1,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace velandra::support

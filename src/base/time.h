// Instants and durations: nanosecond resolution, UTC.
#pragma once

#include <chrono>
#include <cstdint>

namespace velandra::base {

using Duration = std::chrono::nanoseconds;
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

using namespace std::chrono_literals;

constexpr int64_t UnixNanos(Time t) { return t.time_since_epoch().count(); }
// Whole seconds, rounded towards negative infinity.
constexpr int64_t UnixSeconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}
constexpr Time FromUnixNanos(int64_t ns) { return Time(Duration(ns)); }
constexpr Time FromUnixSeconds(int64_t s) { return Time(std::chrono::seconds(s)); }

}  // namespace velandra::base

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

// For a count of seconds read from outside (a damaged or crafted file may
// hold any 64-bit number): beyond 2^62 nanoseconds either side of 1970 (about
// 146 years) it gives that bound instead of overflowing, so the difference of
// the result with any instant inside the bound is still in range.
constexpr Time FromUnixSecondsSaturating(int64_t s) {
  constexpr int64_t kBound = (int64_t{1} << 62) / 1'000'000'000;
  return FromUnixSeconds(s > kBound ? kBound : s < -kBound ? -kBound : s);
}

}  // namespace velandra::base

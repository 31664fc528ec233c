// The limits each connection is served under.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "web/connection_caps.h"

namespace velandra::web {

// The standard limits; a slow or idle client holds nothing beyond them.
struct Limits {
  std::chrono::steady_clock::duration HeaderRead = std::chrono::seconds(10);
  std::chrono::steady_clock::duration RequestRead = std::chrono::seconds(30);
  std::chrono::steady_clock::duration Write = std::chrono::seconds(60);
  std::chrono::steady_clock::duration Idle = std::chrono::seconds(120);
  uint32_t HeaderBytes = 16384;
  // Nothing here takes a request body; bodies are read and dropped up to this size.
  uint64_t BodyBytes = 1 << 20;
  // The caps on open connections; by default they follow the descriptor limit.
  std::optional<ConnectionCaps> Caps;
};

}  // namespace velandra::web

// A sink that only counts what the encoder writes: the benchmarks measure
// encoding, not copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_sink.h"
#include "base/error.h"

namespace velandra::graph {

class CountingSink final : public base::ByteSink {
 public:
  base::Status Write(std::span<const uint8_t> bytes) override {
    Size += bytes.size();
    return {};
  }
  size_t Size = 0;
};

}  // namespace velandra::graph

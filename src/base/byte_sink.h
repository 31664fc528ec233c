// Where a producer of bytes writes them, without knowing what is behind.
//
//   class Counting final : public base::ByteSink {
//     base::Status Write(std::span<const uint8_t> b) override { n += b.size(); return {}; }
//   };
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace velandra::base {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or fails.
  virtual base::Status Write(std::span<const uint8_t> bytes) = 0;
};

}  // namespace velandra::base

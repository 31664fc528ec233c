// The counter-source contract: one reading of every interface's byte counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"

namespace velandra::collector {

// One interface's reading. RX and TX carry information only when their flag is set.
struct Counter {
  std::string Name;
  int64_t Index = 0;
  // How many link events (rename, removal) the reader has seen for this index.
  uint64_t Gen = 0;
  uint64_t RX = 0;
  uint64_t TX = 0;
  bool RXOK = false;
  bool TXOK = false;

  bool operator==(const Counter&) const = default;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // "sysfs" or "netlink", for the start-up record.
  virtual std::string Name() const = 0;
  // One reading of all interfaces, new for each call and owned by the caller.
  virtual base::Result<std::vector<Counter>> Read() = 0;
};

// The optional operation of a reader that can follow link changes: runs until
// `ctx` is cancelled. Found with dynamic_cast on a Reader.
class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual base::Status Watch(const base::ContextPtr& ctx, const base::LoggerPtr& log) = 0;
};

}  // namespace velandra::collector

// A connection as the set of open connections sees it: all that the set asks
// of one when it must make room or shut the server down. The set never knows
// more of a connection, so the two depend on each other one way only.
#pragma once

#include <cstdint>

namespace velandra::web {

class HeldConnection {
 public:
  virtual ~HeldConnection() = default;

  // Ends the connection once its current answer is done, at once when it is
  // waiting for a request. Safe from any thread.
  virtual void Shutdown() = 0;
  // Since when (steady clock, in nanoseconds) the connection has waited for
  // the next request after answering one; 0 while it is doing anything else.
  // Safe from any thread.
  virtual int64_t IdleSince() const = 0;
};

}  // namespace velandra::web

// A connection as the set of open connections sees it: all that the set asks
// of one when it must make room or shut the server down. The set never knows
// more of a connection, so the two depend on each other one way only.
#pragma once

#include <cstdint>

namespace velandra::web {

// What a connection is doing, in the order in which one is closed when a
// newcomer needs its place: one that has had its answer loses least.
enum class Activity : uint8_t {
  // Answered; waiting for the first byte of the next request.
  Idle,
  // Waiting for, or reading, a request that has not come whole.
  Asking,
  // Working on an answer, or waiting for the last one to reach the client.
  Answering,
};

struct Standing {
  Activity Doing = Activity::Answering;
  // Since when, on the steady clock in nanoseconds.
  int64_t Since = 0;
};

class HeldConnection {
 public:
  virtual ~HeldConnection() = default;

  // Ends the connection once its current answer is done, at once when it is
  // waiting for a request. Safe from any thread.
  virtual void Shutdown() = 0;
  // Ends the connection at once, whatever it is doing, to give its place to
  // another. Safe from any thread.
  virtual void Close() = 0;
  // Safe from any thread.
  virtual Standing Now() const = 0;
};

}  // namespace velandra::web

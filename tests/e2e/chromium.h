// Headless Chromium driven over its DevTools pipe, for the browser tests: the
// browser reads commands on descriptor 3 and writes answers and events on
// descriptor 4, one JSON text per NUL-terminated message each way. No
// WebSocket and no port to find.
#pragma once

#include <sys/types.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velandra::e2e {

// Whether a chromium executable is on the path.
bool HaveChromium();

class Chromium {
 public:
  // Starts the browser with a new, empty profile under `dir` and its standard
  // error in `dir`/chromium.log, through `prefix` when given (to run it in a
  // network namespace: "ip netns exec NAME"). Started() tells whether it answers.
  explicit Chromium(const std::string& dir, std::vector<std::string> prefix = {});
  // Closes the browser and ends its whole process group, whatever happened.
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  bool Started() const { return started_; }
  // The browser's own log, for failure messages.
  std::string Log() const;

  // The events received so far (console messages, exceptions, log entries of
  // the domains enabled), taken out.
  std::vector<boost::json::object> TakeEvents();

  // Sends one command, to the browser or to `session`, and waits up to
  // `limit` for its answer. Returns the answer's "result", or none with the
  // reason in `error`.
  std::optional<boost::json::object> Call(std::string_view method, boost::json::object params,
                                          std::string_view session, std::chrono::milliseconds limit,
                                          std::string& error);

 private:
  bool send(const boost::json::value& message);
  // The next whole message, waiting until `deadline`.
  std::optional<std::string> receive(std::chrono::steady_clock::time_point deadline);

  std::string dir_;
  pid_t pid_ = -1;
  int channel_ = -1;  // our end of the browser's descriptors 3 and 4
  std::string pending_;
  std::vector<boost::json::object> events_;
  int64_t nextId_ = 1;
  bool started_ = false;
};

}  // namespace velandra::e2e

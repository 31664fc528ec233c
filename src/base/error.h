// Error values: a message, an optional wrapped cause, an optional identity.
//
// Errors travel as values (Result<T>) between modules, never as exceptions.
// Wrapping keeps the cause reachable, so `is` finds a sentinel or an errno
// anywhere down the chain:
//
//   const base::Error kErrGone = base::Error::sentinel("se fue");
//   base::Error e = base::wrap("leyendo x", kErrGone);   // "leyendo x: se fue"
//   e.is(kErrGone);                                       // true
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velandra::base {

class Error {
 public:
  // A plain error with no cause and no identity.
  explicit Error(std::string message);

  // A distinct error value that others can wrap and test for with `is`.
  static Error sentinel(std::string message);

  // An error whose message is already complete (as from a "%w (%s)" format)
  // and which keeps `cause` for identity tests.
  static Error wrapping(std::string message, const Error& cause);

  // The C library's text for errno `code`, first letter lower-cased; `is_errno(code)` holds.
  static Error from_errno(int code);

  const std::string& message() const;
  // The wrapped error, or nullptr.
  const Error* cause() const;
  // The errno this error carries itself (not its causes), or 0.
  int errno_code() const;

  // True when this error or any error it wraps is `target` (same sentinel, or
  // the same error value).
  bool is(const Error& target) const;
  // True when this error or any error it wraps carries errno `code`.
  bool is_errno(int code) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
// For operations that return nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// "context: cause message", keeping `cause` wrapped (the "%w" form).
Error wrap(std::string_view context, const Error& cause);

// "op path: <errno text>", the system error form, e.g. "open /x: no such file or directory".
// The result answers is_errno(code).
Error path_error(std::string_view op, std::string_view path, int code);

// The last component of a system error: `errno_text(ENOENT)` is "no such file or directory".
std::string errno_text(int code);

}  // namespace velandra::base

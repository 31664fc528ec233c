// Error values: a message, an optional wrapped cause, an optional identity.
//
// Errors travel as values (Result<T>) between modules, never as exceptions.
// Wrapping keeps the cause reachable, so `is` finds a sentinel or an errno
// anywhere down the chain:
//
//   const base::Error kErrGone = base::Error::Sentinel("se fue");
//   base::Error e = base::Wrap("leyendo x", kErrGone);   // "leyendo x: se fue"
//   e.Is(kErrGone);                                       // true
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

  // A distinct error value that others can wrap and test for with `Is`.
  static Error Sentinel(std::string message);

  // An error whose message is already complete (the cause's text and a detail
  // after it, say) and which keeps `cause` for identity tests.
  static Error Wrapping(std::string message, const Error& cause);

  // The C library's text for errno `code`, first letter lower-cased; `IsErrno(code)` holds.
  static Error FromErrno(int code);

  const std::string& Message() const;
  // The wrapped error, or nullptr.
  const Error* Cause() const;
  // The errno this error carries itself (not its causes), or 0.
  int ErrnoCode() const;

  // True when this error or any error it wraps is `target` (same sentinel, or
  // the same error value).
  bool Is(const Error& target) const;
  // True when this error or any error it wraps carries errno `code`.
  bool IsErrno(int code) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
};

// A value or the error that stopped it. [[nodiscard]]: a result dropped
// unread is a failure nobody hears of, so the compiler refuses it; a caller
// that truly does not care says so with a (void) cast.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e)
      : std::expected<T, Error>(e) {}  // NOLINT(google-explicit-constructor)
  Result(std::expected<T, Error>&& e)
      : std::expected<T, Error>(std::move(e)) {}  // NOLINT(google-explicit-constructor)
};
// For operations that return nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// "context: cause message", keeping `cause` in the chain that `Is` walks.
Error Wrap(std::string_view context, const Error& cause);

// "op path: <errno text>", the system error form, e.g. "open /x: no such file or directory".
// The result answers IsErrno(code).
Error PathError(std::string_view op, std::string_view path, int code);

// The last component of a system error: `ErrnoText(ENOENT)` is "no such file or directory".
std::string ErrnoText(int code);

}  // namespace velandra::base

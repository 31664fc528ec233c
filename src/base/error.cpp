#include "base/error.h"

#include <cctype>
#include <cstring>

namespace velandra::base {

struct Error::Node {
  std::string message;
  std::optional<Error> cause;
  int errno_code = 0;
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::nullopt, 0})) {}

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::sentinel(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::nullopt, 0}));
}

Error Error::wrapping(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), cause, 0}));
}

Error Error::from_errno(int code) {
  return Error(std::make_shared<const Node>(Node{errno_text(code), std::nullopt, code}));
}

const std::string& Error::message() const { return node_->message; }

const Error* Error::cause() const { return node_->cause ? &*node_->cause : nullptr; }

int Error::errno_code() const { return node_->errno_code; }

bool Error::is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause ? n->cause->node_.get() : nullptr) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

bool Error::is_errno(int code) const {
  if (code == 0) return false;  // every error without errno carries 0
  for (const Node* n = node_.get(); n != nullptr; n = n->cause ? n->cause->node_.get() : nullptr) {
    if (n->errno_code == code) return true;
  }
  return false;
}

Error wrap(std::string_view context, const Error& cause) {
  std::string message(context);
  message += ": ";
  message += cause.message();
  return Error::wrapping(std::move(message), cause);
}

Error path_error(std::string_view op, std::string_view path, int code) {
  std::string context(op);
  context += ' ';
  context += path;
  return wrap(context, Error::from_errno(code));
}

std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(code, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace velandra::base

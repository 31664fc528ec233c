#include "base/error.h"

#include <cctype>
#include <cstring>

namespace velandra::base {

struct Error::Node {
  std::string Message;
  std::optional<Error> Cause;
  int ErrnoCode = 0;
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::nullopt, 0})) {}

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::Sentinel(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::nullopt, 0}));
}

Error Error::Wrapping(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), cause, 0}));
}

Error Error::FromErrno(int code) {
  return Error(std::make_shared<const Node>(Node{ErrnoText(code), std::nullopt, code}));
}

const std::string& Error::Message() const { return node_->Message; }

const Error* Error::Cause() const { return node_->Cause ? &*node_->Cause : nullptr; }

int Error::ErrnoCode() const { return node_->ErrnoCode; }

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->Cause ? n->Cause->node_.get() : nullptr) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

bool Error::IsErrno(int code) const {
  if (code == 0) return false;  // every error without errno carries 0
  for (const Node* n = node_.get(); n != nullptr; n = n->Cause ? n->Cause->node_.get() : nullptr) {
    if (n->ErrnoCode == code) return true;
  }
  return false;
}

Error Wrap(std::string_view context, const Error& cause) {
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return Error::Wrapping(std::move(message), cause);
}

Error PathError(std::string_view op, std::string_view path, int code) {
  std::string context(op);
  context += ' ';
  context += path;
  return Wrap(context, Error::FromErrno(code));
}

std::string ErrnoText(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(code, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace velandra::base

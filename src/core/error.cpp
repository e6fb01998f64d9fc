#include "core/error.h"

namespace core {

struct Error::Node {
  std::string text;
  std::shared_ptr<const Node> cause;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr}));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  if (!cause) return New(std::string(prefix));
  std::string text;
  text.reserve(prefix.size() + 2 + cause.Text().size());
  text.append(prefix).append(": ").append(cause.Text());
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_}));
}

Error Error::WithCause(std::string text, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_}));
}

const std::string& Error::Text() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

const Error& ErrForbidden() {
  static const Error e = Error::New("forbidden");
  return e;
}
const Error& ErrUnauthorized() {
  static const Error e = Error::New("unauthorized");
  return e;
}
const Error& ErrCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}
const Error& ErrDeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

}  // namespace core

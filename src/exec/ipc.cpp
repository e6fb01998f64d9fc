#include "exec/ipc.h"

namespace exec {

std::string_view StatusText(int code) {
  switch (code) {
    case kNotConnected:
      return "Not Connected";
    case kListening:
      return "Listening";
    case kConnecting:
      return "Connecting";
    case kConnected:
      return "Connected";
    case kReconnecting:
      return "Reconnecting";
    case kClosed:
      return "Closed";
    case kClosing:
      return "Closing";
    case kError:
      return "Error";
    case kTimeout:
      return "Timeout";
    case kDisconnected:
      return "Disconnected";
    default:
      return "Status not found";
  }
}

std::string Status(const Connection& conn) { return std::string(StatusText(conn.StatusCode())); }

core::Error WriteWithContext(Connection& conn, const core::Context& ctx, int type, std::string_view payload) {
  if (type == 0) return core::Error::New("message type 0 is reserved");
  if (payload.size() > conn.MaxMessageSize()) return core::Error::New("message exceeds maximum message length");
  const int status = conn.StatusCode();
  if (status != kConnected) return core::Error::New(std::string(StatusText(status)));
  return conn.Enqueue(ctx, Message{type, std::string(payload)});
}

core::Error Server::WriteWithCtx(const core::Context& ctx, int type, std::string_view payload) {
  if (!conn_) return core::Error::New(std::string(StatusText(kNotConnected)));
  auto [wctx, cancel] = core::Context::WithTimeout(ctx, kWriteTimeout);
  core::Error err = WriteWithContext(*conn_, wctx, type, payload);
  cancel();
  return err;
}

}  // namespace exec

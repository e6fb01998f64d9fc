// The IPC server handle through which commands reach the systray application, and the
// checks made before a message is queued on the connection beneath it. The transport
// itself lives behind the Connection interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace exec {

// Message type of a run-command request; its payload is the JSON form of a RunCommand.
inline constexpr int kMessageTypeRunCommand = 15;
// Deadline of one write on the IPC connection.
inline constexpr core::Duration kWriteTimeout = std::chrono::seconds(10);

// Connection status codes.
enum StatusCode : int {
  kNotConnected = 0,
  kListening = 1,
  kConnecting = 2,
  kConnected = 3,
  kReconnecting = 4,
  kClosed = 5,
  kClosing = 6,
  kError = 7,
  kTimeout = 8,
  kDisconnected = 9,
};

// "Not Connected", "Listening", ... "Disconnected"; "Status not found" for other codes.
std::string_view StatusText(int code);

// One message: a type (0 is reserved) and a byte payload.
struct Message {
  int type = 0;
  std::string payload;
};

// The IPC connection object beneath a server handle.
class Connection {
 public:
  virtual ~Connection() = default;
  // The current status code, read under the connection's own lock.
  virtual int StatusCode() const = 0;
  // The largest payload the connection accepts.
  virtual std::size_t MaxMessageSize() const = 0;
  // Places `msg` in the write queue; blocks until it is queued or `ctx` ends (then
  // returns ctx.Err()).
  [[nodiscard]] virtual core::Error Enqueue(const core::Context& ctx, Message msg) = 0;
};

// The status text of `conn`.
std::string Status(const Connection& conn);

// Checks, in order, that `type` is not 0 ("message type 0 is reserved"), that the
// payload fits ("message exceeds maximum message length"), and that the connection is
// connected (else its status text, e.g. "Not Connected"); then queues the message.
// Blocks at most until `ctx` ends.
[[nodiscard]] core::Error WriteWithContext(Connection& conn, const core::Context& ctx, int type,
                                           std::string_view payload);

// The IPC server handle: a name, the share flag, and the connection beneath.
class Server {
 public:
  Server(std::string name, bool shareIPC, std::shared_ptr<Connection> conn)
      : name_(std::move(name)), shareIPC_(shareIPC), conn_(std::move(conn)) {}

  const std::string& Name() const { return name_; }
  bool ShareIPC() const { return shareIPC_; }

  // WriteWithContext under a deadline of 10 s (or earlier with `ctx`). Blocks.
  [[nodiscard]] core::Error WriteWithCtx(const core::Context& ctx, int type, std::string_view payload);

 private:
  std::string name_;
  bool shareIPC_ = false;
  std::shared_ptr<Connection> conn_;
};

}  // namespace exec

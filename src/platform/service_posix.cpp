#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/internal/os_error.h"
#include "platform/internal/request_queue.h"
#include "platform/internal/signal_watch.h"
#include "platform/service.h"

namespace platform {
namespace {

// Sends the service manager's notify datagrams ("READY=1", ...) over a unix socket.
class NotifySocket {
 public:
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }

  [[nodiscard]] core::Error Open(const std::string& address) {
    if (address.empty() || (address[0] != '/' && address[0] != '@')) {
      return core::Error::New("unsupported notify socket address '" + address + "'");
    }
    if (address.size() >= sizeof(addr_.sun_path)) return core::Error::New("notify socket address too long");
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path, address.data(), address.size());
    if (address[0] == '@') addr_.sun_path[0] = '\0';  // abstract namespace
    len_ = socklen_t(offsetof(struct sockaddr_un, sun_path) + address.size());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return core::Error::New("unable to create notify socket: " + internal::OsErrorText(errno));
    return core::Error();
  }

  void Send(std::string_view text) {
    ssize_t rc;
    do {
      rc = sendto(fd_, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr_), len_);
    } while (rc < 0 && errno == EINTR);
  }

 private:
  int fd_ = -1;
  struct sockaddr_un addr_ {};
  socklen_t len_ = 0;
};

class PosixServiceControl : public ServiceControl {
 public:
  explicit PosixServiceControl(NotifySocket& sock) : sock_(sock) {}

  void Report(ServiceStatus status) override {
    switch (status) {
      case ServiceStatus::kStartPending: sock_.Send("STATUS=starting"); break;
      case ServiceStatus::kRunning: sock_.Send("READY=1"); break;
      case ServiceStatus::kStopPending: sock_.Send("STOPPING=1"); break;
    }
  }

  // The manager takes the exit status from the process itself; the notice says it
  // before the process ends.
  void ReportStopped(int exitCode) override {
    const std::string code = std::to_string(exitCode);
    sock_.Send("STATUS=stopped (exit status " + code + ")\nEXIT_STATUS=" + code);
    stopped_ = true;
  }

  std::optional<ServiceRequest> NextRequest(const core::Context& ctx) override { return requests_.Next(ctx); }

  void Push(ServiceRequest r) { requests_.Push(r); }

  bool StoppedReported() const { return stopped_; }

 private:
  NotifySocket& sock_;
  std::atomic<bool> stopped_{false};
  internal::RequestQueue requests_;
};

}  // namespace

core::Result<bool> IsService() {
  const char* s = std::getenv("NOTIFY_SOCKET");
  return s != nullptr && s[0] != '\0';
}

core::Result<int> RunService(std::string_view /*name*/, const ServiceHandler& handler) {
  const char* address = std::getenv("NOTIFY_SOCKET");
  NotifySocket sock;
  if (core::Error err = sock.Open(address ? address : "")) return err;
  PosixServiceControl control(sock);
  auto watch = internal::SignalWatch::Start({SIGTERM}, [&control](int) { control.Push(ServiceRequest::kStop); });
  if (!watch.ok()) return core::Wrap("unable to watch stop requests", watch.error());
  int code = handler(control);
  if (!control.StoppedReported()) control.ReportStopped(code);
  return code;
}

}  // namespace platform

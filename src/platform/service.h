// Running under the host's service manager: detection, status reports and control
// requests. The request loop itself is written over ServiceControl by its caller.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace platform {

enum class ServiceStatus { kStartPending, kRunning, kStopPending };
enum class ServiceRequest { kStop, kShutdown, kInterrogate, kOther };

// The service manager as the service handler sees it.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Reports the service's status to the manager (best effort; does I/O, never blocks long).
  virtual void Report(ServiceStatus status) = 0;
  // Reports the service stopped with `exitCode` (0: no error; any other value as the
  // service's own exit code). Made as the last thing before the process ends. Best
  // effort, never blocks long.
  virtual void ReportStopped(int exitCode) = 0;
  // Blocks until the manager sends a request; nullopt once `ctx` has ended first.
  virtual std::optional<ServiceRequest> NextRequest(const core::Context& ctx) = 0;
};

// The service handler: runs the service and returns its exit code.
using ServiceHandler = std::function<int(ServiceControl&)>;

// True when the process was started by the service manager (on POSIX: systemd with a
// notify socket, $NOTIFY_SOCKET set). Returns an error when that cannot be told.
[[nodiscard]] core::Result<bool> IsService();

// Connects to the service manager as service `name` and calls `handler` on this thread;
// blocks until it returns, then gives back its exit code (reporting the service stopped
// with it unless the handler did). While it runs, a stop
// request of the manager (SIGTERM on POSIX) arrives as ServiceRequest::kStop.
// Returns an error when the manager cannot be reached.
[[nodiscard]] core::Result<int> RunService(std::string_view name, const ServiceHandler& handler);

}  // namespace platform

// Console control events (interrupt, break, console close, logoff, shutdown) turned
// into calls on an ordinary thread, never inside an asynchronous handler.
#pragma once

#include <functional>
#include <memory>

#include "core/error.h"

namespace platform {

enum class ControlEvent { kInterrupt, kBreak, kClose, kLogoff, kShutdown, kOther };

// Keeps the event handler installed while it lives; its destructor uninstalls the
// handler and joins the thread that called it.
class ControlEventWatch {
 public:
  virtual ~ControlEventWatch() = default;
};

// The handler returns true when it handled the event.
using ControlEventHandler = std::function<bool(ControlEvent)>;

// Installs `handler` for the host's console control events (on POSIX: SIGINT →
// interrupt, SIGQUIT → break, SIGHUP → close, SIGTERM → shutdown). The handler runs
// on a thread owned by the returned watch. Returns an error when the OS refuses.
[[nodiscard]] core::Result<std::unique_ptr<ControlEventWatch>> WatchControlEvents(ControlEventHandler handler);

}  // namespace platform

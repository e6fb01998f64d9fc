#include <signal.h>

#include "platform/internal/signal_watch.h"
#include "platform/signals.h"

namespace platform {
namespace {

class PosixControlEventWatch : public ControlEventWatch {
 public:
  explicit PosixControlEventWatch(std::unique_ptr<internal::SignalWatch> w) : watch_(std::move(w)) {}

 private:
  std::unique_ptr<internal::SignalWatch> watch_;
};

ControlEvent EventOf(int signo) {
  switch (signo) {
    case SIGINT: return ControlEvent::kInterrupt;
    case SIGQUIT: return ControlEvent::kBreak;
    case SIGHUP: return ControlEvent::kClose;
    case SIGTERM: return ControlEvent::kShutdown;
    default: return ControlEvent::kOther;
  }
}

}  // namespace

core::Result<std::unique_ptr<ControlEventWatch>> WatchControlEvents(ControlEventHandler handler) {
  auto w = internal::SignalWatch::Start({SIGINT, SIGTERM, SIGHUP, SIGQUIT},
                                        [h = std::move(handler)](int signo) { (void)h(EventOf(signo)); });
  if (!w.ok()) return w.error();
  return std::unique_ptr<ControlEventWatch>(new PosixControlEventWatch(std::move(w).value()));
}

}  // namespace platform

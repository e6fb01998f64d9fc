// The process host: console attach for help and version, the single-instance lock
// for discover runs, and service or console mode around the command tree.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/process_end.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "platform/instance_lock.h"
#include "platform/service.h"
#include "platform/signals.h"

namespace app {

// The platform facilities the host uses; tests replace them.
struct HostDeps {
  std::function<core::Error()> launchConsole;
  std::function<std::unique_ptr<platform::InstanceLock>()> newLock;
  std::function<core::Result<bool>()> isService;
  std::function<core::Result<int>(const platform::ServiceHandler&)> runService;
  std::function<core::Result<std::unique_ptr<platform::ControlEventWatch>>(platform::ControlEventHandler)>
      watchControlEvents;
  // How the process ends off the normal path; under the service manager Run makes its
  // last report the stopped status. Null: TheProcessEnd().
  ProcessEnd* end = nullptr;
};

// The real facilities of this host.
HostDeps DefaultHostDeps();

// Releases the single-instance lock; an empty function means "not held".
using ReleaseFunc = std::function<void()>;

// Takes `lock` without waiting. Returns its release function when it is now held
// (logging "Recovering from an abandoned mutex" when its previous owner vanished),
// an empty function when another process holds it, or "unable to create mutex: ..." /
// "unable to wait for mutex: ...".
[[nodiscard]] core::Result<ReleaseFunc> ClaimMutex(std::unique_ptr<platform::InstanceLock> lock);

// The console control handler: interrupt, break, close, logoff and shutdown call
// `cancel` and count as handled (true); anything else is not handled.
bool HandleControlEvent(platform::ControlEvent event, const core::CancelFunc& cancel);

// The command tree as run by the service handler.
using TreeRunner = std::function<ExecResult(const core::Context&)>;

// The service handler's request loop: reports start pending, runs `run` on a worker
// thread with a cancellable context, reports running, then waits for the result or a
// stop/shutdown request (interrogate reports running twice, 100 ms apart). Reports
// stop pending and returns the exit code (0, or 1 when the run failed). Blocks.
// `pause` makes the pause between the two reports (a real sleep when empty; tests pass
// a recorder).
using ServicePause = std::function<void(core::Duration)>;
int ExecuteService(platform::ServiceControl& control, const TreeRunner& run, const ServicePause& pause = nullptr);

// Runs the command tree for `args` (without the program name) as the host decides and
// returns the process's exit status. Under the service manager the stopped status with
// the exit code is reported before the handler returns, and by the process end (`deps.end`)
// on every path that ends the process early. Blocks for the whole run.
int Run(Commands& root, const std::vector<std::string>& args, const HostDeps& deps);

}  // namespace app

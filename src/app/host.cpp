#include "app/host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "redact/redact.h"
#include "logging/log.h"
#include "platform/console.h"

namespace app {
namespace {

constexpr const char* kServiceName = "TavenrickDisc";

// The one-slot channel that carries the worker's result to the request loop.
class ResultSlot {
 public:
  ResultSlot() { std::tie(arrived_, signal_) = core::Context::WithCancel(core::Context::Background()); }

  void Put(ExecResult r) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      result_ = std::move(r);
    }
    signal_();
  }
  // Ends once a result was put.
  const core::Context& Arrived() const { return arrived_; }
  ExecResult Take() {
    arrived_.Wait();
    std::lock_guard<std::mutex> lock(mu_);
    return *result_;
  }

 private:
  std::mutex mu_;
  std::optional<ExecResult> result_;
  core::Context arrived_;
  core::CancelFunc signal_;
};

// The result of `run`, with an escaping exception turned into an error.
ExecResult RunGuarded(const TreeRunner& run, const core::Context& ctx) {
  try {
    return run(ctx);
  } catch (const std::exception& e) {
    return {core::Error::New("panic: " + core::RedactText(e.what())), std::nullopt};
  } catch (...) {
    return {core::Error::New("panic: unknown exception"), std::nullopt};
  }
}

int ExitCodeOf(const ExecResult& r, const char* failureMessage) {
  if (r.exitStatus) return *r.exitStatus;
  if (r.err) {
    logging::Error(failureMessage, {{"err", r.err}});
    return 1;
  }
  return 0;
}

}  // namespace

core::Result<ReleaseFunc> ClaimMutex(std::unique_ptr<platform::InstanceLock> lock) {
  if (core::Error err = lock->Open()) {
    if (err.Is(platform::ErrLockOfAnotherAccount())) return ReleaseFunc();
    return core::Wrap("unable to create mutex", err);
  }
  core::Error err;
  switch (lock->TryAcquire(err)) {
    case platform::LockAttempt::kAbandoned:
      logging::Warn("Recovering from an abandoned mutex");
      [[fallthrough]];
    case platform::LockAttempt::kHeld: {
      std::shared_ptr<platform::InstanceLock> held(std::move(lock));
      return ReleaseFunc([held] { held->Release(); });
    }
    case platform::LockAttempt::kFailed:
      lock->Release();
      return core::Wrap("unable to wait for mutex", err);
    case platform::LockAttempt::kHeldByOther:
      break;
  }
  lock->Release();
  return ReleaseFunc();
}

bool HandleControlEvent(platform::ControlEvent event, const core::CancelFunc& cancel) {
  switch (event) {
    case platform::ControlEvent::kInterrupt:
    case platform::ControlEvent::kBreak:
    case platform::ControlEvent::kClose:
    case platform::ControlEvent::kLogoff:
    case platform::ControlEvent::kShutdown:
      cancel();
      return true;
    case platform::ControlEvent::kOther:
      break;
  }
  return false;
}

int ExecuteService(platform::ServiceControl& control, const TreeRunner& run, const ServicePause& pause) {
  control.Report(platform::ServiceStatus::kStartPending);
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  ResultSlot slot;
  std::thread worker([&slot, &run, ctx = ctx] { slot.Put(RunGuarded(run, ctx)); });
  control.Report(platform::ServiceStatus::kRunning);

  int code = 0;
  for (;;) {
    std::optional<platform::ServiceRequest> req = control.NextRequest(slot.Arrived());
    if (!req) {
      code = ExitCodeOf(slot.Take(), "Aborting service run due to error");
      break;
    }
    if (*req == platform::ServiceRequest::kStop || *req == platform::ServiceRequest::kShutdown) {
      cancel();
      code = ExitCodeOf(slot.Take(), "Encountered error during shutdown");
      break;
    }
    if (*req == platform::ServiceRequest::kInterrogate) {
      control.Report(platform::ServiceStatus::kRunning);
      constexpr core::Duration kInterrogatePause = std::chrono::milliseconds(100);
      if (pause) {
        pause(kInterrogatePause);
      } else {
        (void)core::Context::Background().Sleep(kInterrogatePause);
      }
      control.Report(platform::ServiceStatus::kRunning);
    }
  }
  control.Report(platform::ServiceStatus::kStopPending);
  cancel();
  worker.join();
  return code;
}

int Run(Commands& root, const std::vector<std::string>& args, const HostDeps& deps) {
  const CommandId command = root.Find(args);
  // Help, the version and a local scan write to the console.
  bool consoleWanted = command == CommandId::kScan || std::any_of(args.begin(), args.end(), [](const std::string& a) {
                         return a == "-h" || a == "help" || a == "--help" || a == "--version";
                       });
  if (consoleWanted) {
    if (core::Error err = deps.launchConsole()) logging::Error("Unable to launch console", {{"err", err}});
  }

  ReleaseFunc release;
  if (command == CommandId::kDiscover && !consoleWanted) {
    auto claimed = ClaimMutex(deps.newLock());
    if (!claimed.ok()) {
      logging::Error("Unable to claim mutex", {{"err", claimed.error()}});
      return 1;
    }
    if (!*claimed) return 0;  // another instance runs
    release = std::move(claimed).value();
  }
  struct Releaser {
    ReleaseFunc& f;
    ~Releaser() {
      if (f) f();
    }
  } releaser{release};

  auto service = deps.isService();
  if (!service.ok()) {
    logging::Error("Unable to detect if running as service", {{"err", service.error()}});
    return 1;
  }

  if (*service) {
    ProcessEnd& end = deps.end != nullptr ? *deps.end : TheProcessEnd();
    auto code = deps.runService([&root, &args, &end](platform::ServiceControl& control) {
      // A fatal error on the worker or a crash ends the process without returning here:
      // the manager learns the stop and its code first.
      end.SetLastReport([&control](int status) { control.ReportStopped(status); });
      int code = ExecuteService(control, [&root, &args](const core::Context& ctx) { return root.Execute(ctx, args); });
      end.Report(code);
      end.SetLastReport(nullptr);
      return code;
    });
    if (!code.ok()) {
      logging::Error("Unable to run service", {{"err", code.error()}});
      return 0;
    }
    return *code;
  }

  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  auto watch = deps.watchControlEvents(
      [cancel = cancel](platform::ControlEvent ev) { return HandleControlEvent(ev, cancel); });
  if (!watch.ok()) logging::Error("Unable to install event handler", {{"err", watch.error()}});
  ExecResult result = root.Execute(ctx, args);
  cancel();
  if (result.exitStatus) return *result.exitStatus;
  if (result.err) {
    logging::Error(command == CommandId::kScan ? "Unable to run local scan" : "Unable to execute server run",
                   {{"err", result.err}});
    return 1;
  }
  return 0;
}

HostDeps DefaultHostDeps() {
  HostDeps d;
  d.launchConsole = [] { return platform::LaunchConsole(); };
  d.newLock = [] { return platform::NewInstanceLock(platform::kInstanceLockName); };
  d.isService = [] { return platform::IsService(); };
  d.runService = [](const platform::ServiceHandler& h) { return platform::RunService(kServiceName, h); };
  d.watchControlEvents = [](platform::ControlEventHandler h) { return platform::WatchControlEvents(std::move(h)); };
  return d;
}

}  // namespace app

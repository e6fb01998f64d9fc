// A small program the platform tests start as a separate process:
//   lock DIR      take the instance lock in DIR, print held/other/failed, hold it until stdin closes
//   signals       watch control events, print "ready", print the event that cancelled the context,
//                 keep watching until stdin closes
//   service       run as a service: report start pending and running, wait for a stop request
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/context.h"
#include "platform/instance_lock.h"
#include "platform/service.h"
#include "platform/signals.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void WaitForStdinEnd() {
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
}

int Lock(const std::string& dir) {
  auto lock = platform::NewInstanceLockIn(dir, platform::kInstanceLockName);
  if (core::Error err = lock->Open()) {
    Say("failed: " + err.Text());
    return 2;
  }
  core::Error err;
  switch (lock->TryAcquire(err)) {
    case platform::LockAttempt::kHeld:
    case platform::LockAttempt::kAbandoned:
      Say("held");
      WaitForStdinEnd();
      lock->Release();
      return 0;
    case platform::LockAttempt::kHeldByOther:
      Say("other");
      return 0;
    case platform::LockAttempt::kFailed:
      Say("failed: " + err.Text());
      return 2;
  }
  return 2;
}

const char* EventName(platform::ControlEvent e) {
  switch (e) {
    case platform::ControlEvent::kInterrupt: return "interrupt";
    case platform::ControlEvent::kBreak: return "break";
    case platform::ControlEvent::kClose: return "close";
    case platform::ControlEvent::kLogoff: return "logoff";
    case platform::ControlEvent::kShutdown: return "shutdown";
    case platform::ControlEvent::kOther: return "other";
  }
  return "?";
}

int Signals() {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), std::chrono::seconds(20));
  std::string seen;
  auto watch = platform::WatchControlEvents([&seen, cancel = cancel](platform::ControlEvent e) {
    if (seen.empty()) seen = EventName(e);
    cancel();
    return true;
  });
  if (!watch.ok()) {
    Say("failed: " + watch.error().Text());
    return 2;
  }
  Say("ready");
  ctx.Wait();
  bool timedOut = ctx.Err().Is(core::ErrDeadlineExceeded());
  std::string first = seen;  // written before the cancel that ended the wait
  if (timedOut) {
    Say("timeout");
    return 3;
  }
  Say("cancelled " + first);
  WaitForStdinEnd();  // the handler stays installed until the test closes stdin
  watch.value().reset();
  return 0;
}

int Service() {
  auto service = platform::IsService();
  if (!service.ok() || !*service) {
    Say("not a service");
    return 2;
  }
  auto code = platform::RunService("TavenrickDisc", [](platform::ServiceControl& control) {
    control.Report(platform::ServiceStatus::kStartPending);
    control.Report(platform::ServiceStatus::kRunning);
    Say("running");
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), std::chrono::seconds(20));
    auto req = control.NextRequest(ctx);
    Say(req && *req == platform::ServiceRequest::kStop ? "stop" : "no request");
    control.Report(platform::ServiceStatus::kStopPending);
    return 7;
  });
  if (!code.ok()) {
    Say("failed: " + code.error().Text());
    return 2;
  }
  return *code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lock" && argc > 2) return Lock(argv[2]);
  if (mode == "signals") return Signals();
  if (mode == "service") return Service();
  std::fprintf(stderr, "usage: %s lock DIR | signals | service\n", argv[0]);
  return 64;
}

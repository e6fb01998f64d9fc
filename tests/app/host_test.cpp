#include "app/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/log_capture.h"

namespace {

using platform::LockAttempt;
using platform::ServiceRequest;
using platform::ServiceStatus;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

app::ExecResult Failed(const char* text) { return app::ExecResult{core::Error::New(text), std::nullopt}; }
app::ExecResult EndWith(int status) { return app::ExecResult{core::Error(), status}; }
app::ExecResult Succeeded() { return app::ExecResult{}; }

// A lock whose outcomes are chosen by the test.
struct FakeLock : platform::InstanceLock {
  core::Error openErr;
  LockAttempt attempt = LockAttempt::kHeld;
  int* releases = nullptr;
  core::Error Open() override { return openErr; }
  LockAttempt TryAcquire(core::Error& err) override {
    if (attempt == LockAttempt::kFailed) err = core::Error::New("device gone");
    return attempt;
  }
  void Release() override {
    if (releases) ++*releases;
  }
};

TEST(HostTest, ClaimMutexOutcomes) {
  struct Case {
    const char* name;
    core::Error openErr;
    LockAttempt attempt;
    bool wantRelease;
    std::string wantErr;
    std::vector<std::string> wantLog;
  };
  const Case cases[] = {
      {"held", {}, LockAttempt::kHeld, true, "", {}},
      {"abandoned", {}, LockAttempt::kAbandoned, true, "", {"Recovering from an abandoned mutex"}},
      {"held by another", {}, LockAttempt::kHeldByOther, false, "", {}},
      {"wait failed", {}, LockAttempt::kFailed, false, "unable to wait for mutex: device gone", {}},
      {"create failed", core::Error::New("permission denied"), LockAttempt::kHeld, false,
       "unable to create mutex: permission denied", {}},
      {"held by a run of another account",
       core::Error::WithCause("unable to create mutex: access is denied", platform::ErrLockOfAnotherAccount()),
       LockAttempt::kFailed, false, "", {}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    int releases = 0;
    auto lock = std::make_unique<FakeLock>();
    lock->openErr = c.openErr;
    lock->attempt = c.attempt;
    lock->releases = &releases;
    auto r = app::ClaimMutex(std::move(lock));
    EXPECT_EQ(log.messages(), c.wantLog) << c.name;
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().Text(), c.wantErr) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(bool(*r), c.wantRelease) << c.name;
    if (*r) {
      EXPECT_EQ(releases, 0) << c.name;
      (*r)();
      EXPECT_EQ(releases, 1) << c.name;
    }
    if (c.attempt == LockAttempt::kAbandoned) {
      EXPECT_EQ(log.records()[0].level, logging::Level::kWarn);
    }
  }
}

TEST(HostTest, ControlEventsThatCancel) {
  struct Case {
    platform::ControlEvent event;
    bool handled;
  };
  const Case cases[] = {{platform::ControlEvent::kInterrupt, true}, {platform::ControlEvent::kBreak, true},
                        {platform::ControlEvent::kClose, true},     {platform::ControlEvent::kLogoff, true},
                        {platform::ControlEvent::kShutdown, true},  {platform::ControlEvent::kOther, false}};
  for (const auto& c : cases) {
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    EXPECT_EQ(app::HandleControlEvent(c.event, cancel), c.handled) << int(c.event);
    EXPECT_EQ(ctx.Done(), c.handled) << int(c.event);
  }
}

// A service manager whose requests are queued by the test.
class FakeControl : public platform::ServiceControl {
 public:
  struct Report {
    ServiceStatus status;
  };
  void Report(ServiceStatus s) override {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.push_back({s});
    cv_.notify_all();
  }
  void ReportStopped(int exitCode) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (events != nullptr) events->push_back("stopped " + std::to_string(exitCode));
  }
  // Where the stopped reports go, in order with the test's other events; may be null.
  std::vector<std::string>* events = nullptr;
  std::optional<ServiceRequest> NextRequest(const core::Context& ctx) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (ctx.WaitFor(lock, cv_, [this] { return !requests_.empty(); })) return std::nullopt;
    auto r = requests_.front();
    requests_.pop_front();
    return r;
  }
  void Send(ServiceRequest r) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(r);
    cv_.notify_all();
  }
  std::vector<struct Report> reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  std::vector<ServiceStatus> statuses() {
    std::vector<ServiceStatus> out;
    for (const auto& r : reports()) out.push_back(r.status);
    return out;
  }
  // Waits until `n` reports have arrived (10 s at most).
  void WaitReports(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return reports_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ServiceRequest> requests_;
  std::vector<struct Report> reports_;
};

TEST(ExecuteServiceTest, RunEndsByItself) {
  struct Case {
    const char* name;
    app::ExecResult result;
    int wantCode;
    std::vector<std::string> wantLog;
  };
  const Case cases[] = {
      {"success", Succeeded(), 0, {}},
      {"failure", Failed("unable to start run: x"), 1, {"Aborting service run due to error"}},
      {"process end asked for", EndWith(1), 1, {}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeControl control;
    core::Context seen;
    int code = app::ExecuteService(control, [&](const core::Context& ctx) {
      seen = ctx;
      return c.result;
    });
    EXPECT_EQ(code, c.wantCode) << c.name;
    EXPECT_EQ(log.messages(), c.wantLog) << c.name;
    EXPECT_EQ(control.statuses(),
              (std::vector<ServiceStatus>{ServiceStatus::kStartPending, ServiceStatus::kRunning,
                                          ServiceStatus::kStopPending}))
        << c.name;
    EXPECT_TRUE(seen.Done()) << c.name << ": the run's context is cancelled at the end";
    if (!c.wantLog.empty()) {
      EXPECT_EQ(log.records()[0].Attr("err"), "unable to start run: x");
    }
  }
}

TEST(ExecuteServiceTest, StopCancelsTheRunAndWaitsForIt) {
  for (auto request : {ServiceRequest::kStop, ServiceRequest::kShutdown}) {
    for (bool failOnStop : {false, true}) {
      LogCapture log;
      FakeControl control;
      std::atomic<bool> runEnded{false};
      std::thread sender([&] {
        control.WaitReports(2);  // start pending, running
        control.Send(ServiceRequest::kOther);
        control.Send(request);
      });
      int code = app::ExecuteService(control, [&](const core::Context& ctx) {
        ctx.Wait();  // runs until cancelled
        runEnded = true;
        return app::ExecResult{failOnStop ? core::Error::New("unable to close logger: x") : core::Error(), std::nullopt};
      });
      sender.join();
      EXPECT_TRUE(runEnded);
      EXPECT_EQ(code, failOnStop ? 1 : 0);
      EXPECT_EQ(log.messages(), failOnStop ? std::vector<std::string>{"Encountered error during shutdown"}
                                           : std::vector<std::string>{});
      EXPECT_EQ(control.statuses().back(), ServiceStatus::kStopPending);
    }
  }
}

TEST(ExecuteServiceTest, InterrogateReportsRunningTwiceApart) {
  FakeControl control;
  std::thread sender([&] {
    control.WaitReports(2);
    control.Send(ServiceRequest::kInterrogate);
    control.WaitReports(4);
    control.Send(ServiceRequest::kStop);
  });
  // Each pause with the number of reports made before it.
  std::vector<std::pair<core::Duration, size_t>> pauses;
  int code = app::ExecuteService(
      control,
      [](const core::Context& ctx) {
        ctx.Wait();
        return app::ExecResult{};
      },
      [&](core::Duration d) { pauses.emplace_back(d, control.reports().size()); });
  sender.join();
  EXPECT_EQ(code, 0);
  auto reports = control.reports();
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[2].status, ServiceStatus::kRunning);
  EXPECT_EQ(reports[3].status, ServiceStatus::kRunning);
  EXPECT_EQ(pauses, (std::vector<std::pair<core::Duration, size_t>>{{100ms, 3u}}))
      << "one pause of 100 ms between the two running reports";
  EXPECT_EQ(reports[4].status, ServiceStatus::kStopPending);
}

TEST(ExecuteServiceTest, ExceptionInTheRunIsAFailure) {
  LogCapture log;
  FakeControl control;
  int code = app::ExecuteService(control, [](const core::Context&) -> app::ExecResult {
    throw std::runtime_error("unable to create directory '/x': denied");
  });
  EXPECT_EQ(code, 1);
  auto r = log.Find("Aborting service run due to error");
  EXPECT_NE(r.Attr("err").find("denied"), std::string::npos) << r.Attr("err");
}

// A command tree that records how it was run.
struct FakeTree : app::Commands {
  app::CommandId found = app::CommandId::kRoot;
  app::ExecResult result;
  std::function<void(const core::Context&)> during;
  int executions = 0;
  core::Context ctx;
  app::CommandId Find(const Args&) const override { return found; }
  app::ExecResult Execute(const core::Context& c, const Args&) override {
    ++executions;
    ctx = c;
    if (during) during(c);
    return result;
  }
};

class FakeWatch : public platform::ControlEventWatch {};

// Host facilities that record their use.
struct FakeHost {
  int consoles = 0;
  core::Error consoleErr;
  int locks = 0;
  int releases = 0;
  LockAttempt attempt = LockAttempt::kHeld;
  core::Error lockOpenErr;
  core::Result<bool> service = false;
  core::Result<int> serviceResult = 0;
  int serviceRuns = 0;
  FakeControl control;
  core::Error watchErr;
  platform::ControlEventHandler handler;
  // The stopped reports and the process ends, in order.
  std::vector<std::string> events;
  app::ProcessEnd end{[this](int status) { events.push_back("exit " + std::to_string(status)); }};

  app::HostDeps Deps() {
    control.events = &events;
    app::HostDeps d;
    d.end = &end;
    d.launchConsole = [this] {
      ++consoles;
      return consoleErr;
    };
    d.newLock = [this] {
      ++locks;
      auto l = std::make_unique<FakeLock>();
      l->attempt = attempt;
      l->openErr = lockOpenErr;
      l->releases = &releases;
      return l;
    };
    d.isService = [this] { return service; };
    d.runService = [this](const platform::ServiceHandler& h) -> core::Result<int> {
      ++serviceRuns;
      if (!serviceResult.ok()) return serviceResult;
      return h(control);
    };
    d.watchControlEvents =
        [this](platform::ControlEventHandler h) -> core::Result<std::unique_ptr<platform::ControlEventWatch>> {
      if (watchErr) return watchErr;
      handler = std::move(h);
      return std::unique_ptr<platform::ControlEventWatch>(new FakeWatch());
    };
    return d;
  }
};

TEST(HostRunTest, ConsoleAndLockByArguments) {
  struct Case {
    Args args;
    app::CommandId found;
    bool wantConsole;
    bool wantLock;
  };
  const Case cases[] = {
      {{"discover"}, app::CommandId::kDiscover, false, true},
      {{"discover", "--version"}, app::CommandId::kDiscover, true, false},
      {{"discover", "-h"}, app::CommandId::kDiscover, true, false},
      {{"discover", "--help"}, app::CommandId::kDiscover, true, false},
      {{"help", "discover"}, app::CommandId::kHelp, true, false},
      {{"--version"}, app::CommandId::kRoot, true, false},
      {{}, app::CommandId::kRoot, false, false},
      {{"--log-level", "info"}, app::CommandId::kRoot, false, false},
      {{"discover", "--version=true"}, app::CommandId::kDiscover, false, true},  // not one of the literal four
      // A local scan writes to the console and runs beside a discovery.
      {{"scan", "--probes", "p.json"}, app::CommandId::kScan, true, false},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    FakeHost host;
    FakeTree tree;
    tree.found = c.found;
    EXPECT_EQ(app::Run(tree, c.args, host.Deps()), 0) << name;
    EXPECT_EQ(host.consoles, c.wantConsole ? 1 : 0) << name;
    EXPECT_EQ(host.locks, c.wantLock ? 1 : 0) << name;
    EXPECT_EQ(host.releases, c.wantLock ? 1 : 0) << name << ": a held lock is released at the end";
    EXPECT_EQ(tree.executions, 1) << name;
  }
}

TEST(HostRunTest, SecondInstanceEndsAtOnceSilently) {
  LogCapture log;
  FakeHost host;
  host.attempt = LockAttempt::kHeldByOther;
  FakeTree tree;
  tree.found = app::CommandId::kDiscover;
  EXPECT_EQ(app::Run(tree, {"discover"}, host.Deps()), 0);
  EXPECT_EQ(tree.executions, 0);
  EXPECT_TRUE(log.records().empty());
}

TEST(HostRunTest, FatalStartupConditions) {
  struct Case {
    const char* name;
    LockAttempt attempt;
    core::Error lockOpenErr;
    core::Result<bool> service;
    std::string wantMessage;
  };
  const Case cases[] = {
      {"lock wait fails", LockAttempt::kFailed, {}, false, "Unable to claim mutex"},
      {"lock cannot be created", LockAttempt::kHeld, core::Error::New("denied"), false, "Unable to claim mutex"},
      {"service detection fails", LockAttempt::kHeld, {}, core::Error::New("no manager"),
       "Unable to detect if running as service"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeHost host;
    host.attempt = c.attempt;
    host.lockOpenErr = c.lockOpenErr;
    host.service = c.service;
    FakeTree tree;
    tree.found = app::CommandId::kDiscover;
    EXPECT_EQ(app::Run(tree, {"discover"}, host.Deps()), 1) << c.name;
    EXPECT_EQ(tree.executions, 0) << c.name;
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.wantMessage}) << c.name;
    EXPECT_EQ(log.records()[0].level, logging::Level::kError) << c.name;
  }
}

TEST(HostRunTest, ConsoleModeOutcomes) {
  struct Case {
    const char* name;
    app::ExecResult result;
    core::Error consoleErr;
    core::Error watchErr;
    int wantStatus;
    std::vector<std::string> wantLog;
  };
  const Case cases[] = {
      {"success", Succeeded(), {}, {}, 0, {}},
      {"command fails", Failed("bad flag"), {}, {}, 1, {"Unable to execute server run"}},
      {"command ends the process", EndWith(1), {}, {}, 1, {}},
      {"console cannot be launched", Succeeded(), core::Error::New("no console"), {}, 0, {"Unable to launch console"}},
      {"handler cannot be installed", Succeeded(), {}, core::Error::New("refused"), 0, {"Unable to install event handler"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeHost host;
    host.consoleErr = c.consoleErr;
    host.watchErr = c.watchErr;
    FakeTree tree;
    tree.result = c.result;
    EXPECT_EQ(app::Run(tree, {"--version"}, host.Deps()), c.wantStatus) << c.name;
    EXPECT_EQ(log.messages(), c.wantLog) << c.name;
    EXPECT_TRUE(tree.ctx.Done()) << c.name << ": the context is cancelled after the run";
  }
}

TEST(HostRunTest, AFailedScanSaysSo) {
  LogCapture log;
  FakeHost host;
  FakeTree tree;
  tree.found = app::CommandId::kScan;
  tree.result = Failed("unable to read probes file 'p.json': no such file");
  EXPECT_EQ(app::Run(tree, {"scan", "--probes", "p.json"}, host.Deps()), 1);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Unable to run local scan"}));
}

TEST(HostRunTest, ControlEventCancelsTheRunningCommand) {
  FakeHost host;
  FakeTree tree;
  tree.found = app::CommandId::kDiscover;
  bool cancelledDuringRun = false;
  tree.during = [&](const core::Context& ctx) {
    ASSERT_TRUE(host.handler);
    EXPECT_FALSE(ctx.Done());
    EXPECT_TRUE(host.handler(platform::ControlEvent::kInterrupt));
    cancelledDuringRun = ctx.Done();
  };
  EXPECT_EQ(app::Run(tree, {"discover"}, host.Deps()), 0);
  EXPECT_TRUE(cancelledDuringRun);
}

TEST(HostRunTest, ServiceMode) {
  struct Case {
    const char* name;
    app::CommandId found;
    core::Result<int> dispatcher;
    app::ExecResult result;
    int wantStatus;
    bool wantLock;
    std::vector<std::string> wantLog;
  };
  const Case cases[] = {
      {"root as a service takes no lock", app::CommandId::kRoot, 0, Succeeded(), 0, false, {}},
      {"discover as a service", app::CommandId::kDiscover, 0, Succeeded(), 0, true, {}},
      {"failed run gives exit code 1", app::CommandId::kDiscover, 0, Failed("x"), 1, true,
       {"Aborting service run due to error"}},
      {"dispatcher fails", app::CommandId::kDiscover, core::Error::New("no manager"), Succeeded(), 0, true,
       {"Unable to run service"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeHost host;
    host.service = true;
    host.serviceResult = c.dispatcher;
    FakeTree tree;
    tree.found = c.found;
    tree.result = c.result;
    EXPECT_EQ(app::Run(tree, {}, host.Deps()), c.wantStatus) << c.name;
    EXPECT_EQ(host.serviceRuns, 1) << c.name;
    EXPECT_EQ(host.locks, c.wantLock ? 1 : 0) << c.name;
    EXPECT_EQ(host.releases, c.wantLock ? 1 : 0) << c.name;
    EXPECT_EQ(tree.executions, c.dispatcher.ok() ? 1 : 0) << c.name;
    EXPECT_EQ(log.messages(), c.wantLog) << c.name;
    EXPECT_FALSE(host.handler) << c.name << ": no console handler in service mode";
  }
}

// Every way a service run ends tells the manager "stopped" with the code first, once.
TEST(HostRunTest, ServiceReportsStoppedWithTheCodeOnEveryPath) {
  struct Case {
    const char* name;
    std::function<app::ExecResult(app::ProcessEnd&)> tree;
    int wantStatus;
    std::vector<std::string> wantEvents;
  };
  const Case cases[] = {
      {"run completes", [](app::ProcessEnd&) { return Succeeded(); }, 0, {"stopped 0"}},
      {"run fails", [](app::ProcessEnd&) { return Failed("x"); }, 1, {"stopped 1"}},
      {"run crashes", [](app::ProcessEnd&) -> app::ExecResult { throw std::runtime_error("boom"); }, 1,
       {"stopped 1"}},
      // The command body ends the process at once (a token file that does not exist).
      {"process ended from the worker",
       [](app::ProcessEnd& end) {
         end.End(1);
         return Failed("token file does not exist");
       },
       1,
       {"stopped 1", "exit 1"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeHost host;
    host.service = true;
    FakeTree tree;
    tree.found = app::CommandId::kDiscover;
    tree.during = [&](const core::Context&) { tree.result = c.tree(host.end); };
    try {
      EXPECT_EQ(app::Run(tree, {}, host.Deps()), c.wantStatus) << c.name;
    } catch (...) {
      ADD_FAILURE() << c.name << ": an exception escaped";
    }
    EXPECT_EQ(host.events, c.wantEvents) << c.name;
    // Once the handler returned, a later end of the process reports nothing more.
    host.end.End(3);
    EXPECT_EQ(host.events.back(), "exit 3") << c.name;
    EXPECT_EQ(host.events.size(), c.wantEvents.size() + 1) << c.name;
  }
}

TEST(ProcessEndTest, ReportsOnceThenEnds) {
  std::vector<std::string> events;
  app::ProcessEnd end([&](int s) { events.push_back("exit " + std::to_string(s)); });
  end.End(1);
  EXPECT_EQ(events, (std::vector<std::string>{"exit 1"})) << "nothing to report yet";
  events.clear();
  end.SetLastReport([&](int s) { events.push_back("report " + std::to_string(s)); });
  end.Report(2);
  end.Report(1);
  end.End(1);
  EXPECT_EQ(events, (std::vector<std::string>{"report 2", "exit 1"})) << "the first report only";
  events.clear();
  end.SetLastReport(nullptr);
  end.End(0);
  EXPECT_EQ(events, (std::vector<std::string>{"exit 0"}));
}

}  // namespace

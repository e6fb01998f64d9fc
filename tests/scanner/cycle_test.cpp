#include "scanner/internal/cycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "backend/config.h"
#include "backend/http_client.h"
#include "backend/records.h"
#include "backend/test_backend.h"
#include "common/fake_processes.h"
#include "common/fake_user_hives.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/strings.h"
#include "jsonmodel/codec.h"
#include "platform/host_info.h"
#include "scanner/apps_fixture.h"
#include "scanner/fs_fixture.h"
#include "scanner/report_fixture.h"

namespace scanner {
namespace {

using namespace std::chrono_literals;

// A development backend, a client trusting it, a Scanner for user "Jane" posting to
// it over a process table of the test's own, and a configuration with short report
// intervals.
struct CycleFixture {
  TestBackend be;
  std::unique_ptr<backend::Client> client;
  FakeProcessLister processes;
  std::unique_ptr<ScanState> s;
  std::shared_ptr<backend::Configuration> cfg = std::make_shared<backend::Configuration>();

  CycleFixture() {
    if (be.StartError()) return;
    client = std::make_unique<backend::Client>(backend::ClientOptions{be.Tls()});
    const std::string token = be.Token();
    ScannerOptions options;
    options.backendURL = be.Address();
    options.username = "Jane";
    options.tokenFunc = [token] { return token; };
    options.client = client.get();
    options.hostname = "host-1";
    options.machineID = "machine-1";
    options.processLister = &processes;
    s = NewScanState(options);
    backend::AgentConfig agent = backend::NewAgentConfig();
    agent.ScanReportInterval = "10ms";
    cfg->Agent = agent;
  }

  ConfigSource Source() const {
    auto c = cfg;
    return [c] { return ScanSettings{"Jane", c}; };
  }

  // The report's retries with pauses of 10 ms and a budget of a minute.
  static backend::RetryRule QuickRetry(int maxAttempts = 0) {
    backend::RetryRule r = backend::DiscoveryRetryRule(backend::RetryPolicy{10ms, 10ms, 1min});
    r.maxAttempts = maxAttempts;
    r.random = [] { return 1.0; };
    return r;
  }

  // Options with no waits worth speaking of and no WSL.
  static CycleOptions QuickOptions() {
    CycleOptions o;
    o.reportJitter = core::Duration::zero();
    o.sendRetry = QuickRetry();
    static const testing_support::FakeUserHives kNoRegistry = testing_support::FakeUserHives::None();
    o.wsl.hives = &kNoRegistry;
    o.wsl.run = [](const core::Context&, const std::string&, const std::vector<std::string>&) -> core::Result<std::string> {
      return core::Error::New("exec: \"wsl\": executable file not found");
    };
    return o;
  }
};

// A machine of two profiles under the users folder of a fixture system root: "jane",
// with the folder "cursor" in her home, and "root".
struct CycleMachine {
  TempDir root;
  fixture::SystemRootGuard guard{root.Path()};
  CycleMachine() {
    root.Mkdir("home/jane/cursor");
    root.Mkdir("home/root");
  }
};

backend::OSProbe ProcessProbe(std::vector<std::string> aliases) {
  backend::OSProbe p;
  p.Type = "Process";
  p.Aliases = std::move(aliases);
  return p;
}

core::Error RunOnce(Cycle& cycle, const ConfigSource& source, SendFailureFunc onFail = nullptr) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 60s);
  core::Error err = cycle.Start(ctx, source, std::move(onFail), CycleMode::kOnce);
  cancel();
  return err;
}

TEST(CycleTest, OnceModePostsTheWholeFirstPassAsOneReport) {
  CycleFixture f;
  ASSERT_FALSE(f.be.StartError()) << f.be.StartError().Text();
  CycleMachine m;
  // The process table is slow; the report, with no jitter at all, must still wait for
  // the whole pass. Only the process probe's aliases name processes: "bash" runs but is
  // an application's alias.
  f.processes.onList = [] { std::this_thread::sleep_for(300ms); };
  f.processes.processes = {FakeProcessOf(1, "claude", "Jane"), FakeProcessOf(2, "bash", "jane"),
                           FakeProcessOf(3, "node", "jane", "node /usr/lib/code-helper.js"),
                           FakeProcessOf(4, "claude", "bob")};
  f.cfg->OSProbes = {ProcessProbe({"claude", "node"}), fixture::probe("App", "Cursor", {"~/cursor"}, {"bash"})};

  Cycle cycle(*f.s, CycleFixture::QuickOptions());
  EXPECT_FALSE(RunOnce(cycle, f.Source()));
  EXPECT_EQ(f.processes.lists.load(), 1);

  auto posts = f.be.Requests("agentdiscovery");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body"], std::string(R"({"OS":")") + platform::OSName() +
                                  R"(","hostname":"host-1","installedApps":[{"name":"cursor","pathInstall":")" +
                                  m.root.Sub("home/jane/cursor") +
                                  R"(","type":""}],"machineID":"machine-1","principal":{"authType":"","tokenID":"",)"
                                  R"("tokenName":"","type":""},"runningProcesses":["claude","node"],"username":"jane"})");
  EXPECT_EQ(posts[0]["path"], "/_quorvel/agentdiscovery");
  std::string user;
  for (const auto& [k, v] : posts[0]["headers"].items()) {
    if (core::EqualFold(k, "X-Quorvel-Discovery-User")) user = v;
  }
  EXPECT_EQ(user, "Jane@host-1");

  std::lock_guard<std::mutex> lock(f.s->mu);
  EXPECT_EQ(f.s->userToProcesses.count("jane"), 0u) << "sent entries are removed";
  EXPECT_EQ(f.s->userToAppToInstallPaths.count("jane"), 0u);
  EXPECT_EQ(f.s->userToProcesses.count("bob"), 1u) << "other profiles are never reported";
}

// A run's report is retried within the run until the backend takes it: no failure is
// reported, and one report is accepted.
TEST(CycleTest, OnceModeRetriesTheReportUntilItIsAccepted) {
  CycleFixture f;
  ASSERT_FALSE(f.be.StartError());
  f.be.SetFaults({{"agentdiscovery", {{"status", 503}, {"retryAfter", "0"}, {"count", 8}}}});
  FillMachine(*f.s);
  Cycle cycle(*f.s, CycleFixture::QuickOptions());
  std::vector<std::string> failures;
  EXPECT_FALSE(RunOnce(cycle, f.Source(), [&](const core::Error& err) { failures.push_back(err.Text()); }));
  EXPECT_TRUE(failures.empty());
  auto posts = f.be.Requests("agentdiscovery");
  ASSERT_EQ(posts.size(), 9u);
  for (const auto& p : posts) EXPECT_EQ(p["body"], ExpectedReport()) << "each attempt posts the same report";
  std::lock_guard<std::mutex> lock(f.s->mu);
  EXPECT_EQ(f.s->userToProcesses.count("jane"), 0u);
}

// A report still refused when the policy gives up fails the run's cycle, instead of
// waiting for the next report interval; what was found stays in the tables.
TEST(CycleTest, OnceModeFailsWhenTheReportIsLost) {
  struct Case {
    const char* name;
    nlohmann::json rule;
    backend::RetryRule retry;
    size_t posts;
  };
  backend::RetryRule smallBudget = CycleFixture::QuickRetry();
  smallBudget.policy.budget = 600ms;
  const Case cases[] = {
      {"budget spent on a busy backend", {{"status", 503}, {"body", "busy"}}, smallBudget, 5},
      {"an answer that cannot improve", {{"status", 400}, {"body", "busy"}}, CycleFixture::QuickRetry(), 1},
  };
  for (const Case& c : cases) {
    CycleFixture f;
    ASSERT_FALSE(f.be.StartError());
    f.be.SetFaults({{"agentdiscovery", c.rule}});
    FillMachine(*f.s);
    CycleOptions o = CycleFixture::QuickOptions();
    o.sendRetry = c.retry;
    Cycle cycle(*f.s, o);
    std::vector<std::string> failures;
    core::Error err = RunOnce(cycle, f.Source(), [&](const core::Error& e) { failures.push_back(e.Text()); });
    ASSERT_TRUE(err) << c.name;
    // The last attempt may be cut by the end of the budget rather than answered.
    EXPECT_EQ(err.Text().rfind("unable to send the agent discovery to backend: ", 0), 0u) << c.name << ": " << err.Text();
    EXPECT_EQ(failures.size(), 1u) << c.name;
    if (std::string(c.name).find("budget") == std::string::npos) {
      EXPECT_EQ(f.be.Requests("agentdiscovery").size(), c.posts) << c.name;
    } else {
      EXPECT_GE(f.be.Requests("agentdiscovery").size(), 2u) << c.name;
    }
    std::lock_guard<std::mutex> lock(f.s->mu);
    EXPECT_EQ(f.s->userToProcesses.count("jane"), 1u) << c.name << ": a lost report keeps its entries";
  }
}

// A continuous cycle still tries a failed report again at its next tick.
TEST(CycleTest, ContinuousModeRetriesFailedReportsAtLaterTicks) {
  CycleFixture f;
  ASSERT_FALSE(f.be.StartError());
  // Two report ticks of four failed posts each, then an accepted post.
  f.be.SetFaults({{"agentdiscovery", {{"status", 500}, {"count", 8}}}});
  FillMachine(*f.s);
  CycleOptions o = CycleFixture::QuickOptions();
  o.sendRetry = CycleFixture::QuickRetry(4);
  Cycle cycle(*f.s, o);
  std::vector<std::string> failures;
  std::mutex mu;
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 60s);
  ASSERT_FALSE(cycle.Start(
      ctx, f.Source(),
      [&](const core::Error& err) {
        std::lock_guard<std::mutex> lock(mu);
        failures.push_back(err.Text());
      },
      CycleMode::kContinuous));
  for (int i = 0; i < 3000 && f.be.Requests("agentdiscovery").size() < 9; ++i) std::this_thread::sleep_for(10ms);
  cancel();
  (void)cycle.Wait();

  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(failures.size(), 2u);
  for (const auto& text : failures) {
    EXPECT_EQ(text, "unable to send the agent discovery to backend: invalid status code. must be 200, got 500: "
                    "injected fault");
  }
  auto posts = f.be.Requests("agentdiscovery");
  ASSERT_GE(posts.size(), 9u);
  for (const auto& p : posts) EXPECT_EQ(p["body"], ExpectedReport()) << "each tick reports the same tables";
}

TEST(CycleTest, ACancelledSendCountsAsSent) {
  CycleFixture f;
  ASSERT_FALSE(f.be.StartError());
  f.be.SetFaults({{"agentdiscovery", {{"hang", true}}}});
  FillMachine(*f.s);
  Cycle cycle(*f.s, CycleFixture::QuickOptions());
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  std::thread canceller([&, &cancel = cancel] {
    for (int i = 0; i < 1000 && f.be.Requests("agentdiscovery").empty(); ++i) std::this_thread::sleep_for(10ms);
    cancel();
  });
  int failures = 0;
  core::Error err = cycle.Start(ctx, f.Source(), [&](const core::Error&) { ++failures; }, CycleMode::kOnce);
  canceller.join();
  EXPECT_TRUE(err.Is(core::ErrCanceled())) << err.Text();
  EXPECT_EQ(failures, 0);
  std::lock_guard<std::mutex> lock(f.s->mu);
  EXPECT_EQ(f.s->userToProcesses.count("jane"), 0u) << "entries are removed after a cancelled send";
  EXPECT_EQ(f.s->userToAppToInstallPaths.count("jane"), 0u);
}

TEST(CycleTest, LoopFaultsAreCaughtAndLogged) {
  CycleFixture f;
  ASSERT_FALSE(f.be.StartError());
  {
    LogCapture logs;
    f.processes.onList = [] { throw std::runtime_error("probe table broken"); };
    f.cfg->OSProbes = {ProcessProbe({"claude"})};
    Cycle cycle(*f.s, CycleFixture::QuickOptions());
    core::Error err = RunOnce(cycle, f.Source());
    EXPECT_EQ(err.Text(), "scanner lookup hit a panic; please check logs");
    EXPECT_EQ(logs.Count({"ERR", "Scanner lookup panic", "probe table broken", "stacktrace="}), 1) << logs.Text();
    EXPECT_EQ(logs.Count({"No matches found during scan report", "username=jane"}), 1) << "the report loop goes on";
    // The lock was released when the fault unwound the pass.
    EXPECT_TRUE(f.s->mu.try_lock());
    f.s->mu.unlock();
  }
  f.processes.onList = nullptr;
  {
    LogCapture logs;
    FillMachine(*f.s);
    int calls = 0;
    auto cfg = f.cfg;
    ConfigSource source = [&calls, cfg] {
      if (++calls > 1) throw std::logic_error("source gone");
      return ScanSettings{"jane", cfg};
    };
    Cycle cycle(*f.s, CycleFixture::QuickOptions());
    EXPECT_FALSE(RunOnce(cycle, source)) << "a report fault ends the loop quietly";
    EXPECT_EQ(logs.Count({"ERR", "Scanner report panic", "source gone", "stacktrace="}), 1) << logs.Text();
    EXPECT_TRUE(f.be.Requests("agentdiscovery").empty());
  }
}

// Every failed lookup of a pass is logged once, naming its profile, and the report still
// holds what the other lookups found; a later pass logs only failures that are new.
TEST(CycleTest, EachLookupFailureIsLoggedAndTheReportGoesOut) {
  CycleFixture f;
  ASSERT_FALSE(f.be.StartError());
  CycleMachine m;
  // Two paths fail in every pass, a third from the second pass on (the process table
  // is listed once a pass).
  testing::FaultyFileSystem fs;
  fs.failing = {{m.root.Sub("home/root/loop"), "too many levels of symbolic links"},
                {m.root.Sub("home/jane/deep"), "file name too long"}};
  const std::string late = m.root.Sub("home/jane/new");
  fs.reasonFor = [&f, late](const std::string& path) {
    return path == late && f.processes.lists > 1 ? "input/output error" : "";
  };
  f.s->fs = &fs;
  f.processes.processes = {FakeProcessOf(1, "claude", "jane")};
  f.cfg->OSProbes = {ProcessProbe({"claude"}),
                     fixture::probe("App", "Cursor", {"~/loop", "~/deep", "~/new", "~/cursor"})};
  const std::atomic<int>& passes = f.processes.lists;
  CycleOptions o = CycleFixture::QuickOptions();
  Cycle once(*f.s, o);
  {
    LogCapture logs;
    EXPECT_FALSE(RunOnce(once, f.Source()));
    EXPECT_EQ(logs.Count({"ERR", "Unable to find application information", "username=jane", "profile=root",
                          "/root/loop"}),
              1)
        << logs.Text();
    EXPECT_EQ(logs.Count({"ERR", "Unable to find application information", "profile=jane", "/home/jane/deep"}), 1);
    EXPECT_EQ(logs.Count({"Unable to find application information"}), 2) << logs.Text();
  }
  ASSERT_EQ(f.be.Requests("agentdiscovery").size(), 1u);
  const std::string body = f.be.Requests("agentdiscovery")[0]["body"];
  EXPECT_NE(body.find(R"("name":"cursor","pathInstall":")" + m.root.Sub("home/jane/cursor") + "\""), std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("runningProcesses":["claude"])"), std::string::npos) << body;

  // Continuous passes: the lasting failures are not logged again, a new one is.
  auto cfg = std::make_shared<backend::Configuration>(*f.cfg);
  cfg->Agent->ScanInterval = "10ms";
  cfg->Agent->ScanReportInterval = "1h";
  LogCapture logs;
  Cycle cycle(*f.s, o);
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  ASSERT_FALSE(cycle.Start(ctx, [cfg] { return ScanSettings{"jane", cfg}; }, nullptr, CycleMode::kContinuous));
  for (int i = 0; i < 500 && passes < 5; ++i) std::this_thread::sleep_for(10ms);
  cancel();
  (void)cycle.Wait();
  EXPECT_GE(passes.load(), 5);
  EXPECT_EQ(logs.Count({"Unable to find application information", "/root/loop"}), 1) << logs.Text();
  EXPECT_EQ(logs.Count({"Unable to find application information", "/home/jane/new"}), 1) << logs.Text();
}

}  // namespace
}  // namespace scanner

// End-to-end runs of the retry policy against a busy or broken backend: a Retry-After
// is waited out and the run completes; a backend that never gets better ends the run
// within its budget with status 1 and the records that say why; the start-up spread and
// a configuration that turns bundle uploads off.
#include "world.h"

#include "core/duration.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;

// The "pause=" values of the log's records holding `message`.
std::vector<core::Duration> Pauses(const std::string& log, const std::string& message) {
  std::vector<core::Duration> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(message) == std::string::npos) continue;
    const size_t at = line.find(" pause=");
    if (at == std::string::npos) continue;
    const size_t start = at + 7;
    auto d = core::ParseDuration(line.substr(start, line.find(' ', start) - start));
    if (d.ok()) out.push_back(*d);
  }
  return out;
}

// The backend answers 503 (configuration) and 429 (report) with "Retry-After: 1" twice
// before it accepts: every pause that follows lasts the hint at least, the run
// completes, and its report lands once.
TEST(Retry, RetryAfterIsWaitedOutAndTheRunCompletes) {
  Options opts;
  opts.faults = {{"agentconfig", {{"status", 503}, {"retryAfter", "1"}, {"body", "busy"}, {"count", 2}}},
                 {"agentdiscovery", {{"status", 429}, {"retryAfter", "1"}, {"body", "slow down"}, {"count", 2}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << Describe(o, w);
  const auto all = w.Received();
  EXPECT_EQ(OfEndpoint(all, "agentconfig").size(), 3u);
  EXPECT_EQ(OfEndpoint(all, "agentdiscovery").size(), 3u);
  const std::string log = w.Log();
  const auto configPauses = Pauses(log, "Unable to contact backend api");
  const auto reportPauses = Pauses(log, "Retry attempt failed");
  ASSERT_EQ(configPauses.size(), 2u) << log;
  ASSERT_EQ(reportPauses.size(), 2u) << log;
  for (core::Duration p : configPauses) {
    EXPECT_GE(p, 1s) << "the hint is a floor";
    EXPECT_LE(p, 1500ms) << "spread by 1.5 at most";
  }
  for (core::Duration p : reportPauses) EXPECT_GE(p, 1s);
  EXPECT_THAT(log, HasSubstr("Communication with ZUNO restored"));
  EXPECT_THAT(log, HasSubstr("Successfully uploaded logs"));
}

// A backend that never gets better: the run ends within its budget (plus one attempt's
// time limit) with status 1, the records naming why, and the installation kept.
TEST(Retry, ABackendThatNeverGetsBetterEndsTheRunWithinItsBudget) {
  struct Case {
    const char* name;
    json faults;
    std::string budget;
    std::string reason;     // in the give-up record
    std::string error;      // in the final record
    size_t minRequests;     // of the failing endpoint
    const char* endpoint;
  };
  const Case cases[] = {
      {"never answers", {{"my-zuno", {{"hang", true}}}}, "3s", "retry budget spent",
       "unable to retrieve configuration: unable to get zuno info", 2, "my-zuno"},
      {"answers garbage", {{"osprobes", {{"status", 200}, {"body", "\x01\x02garbage"}}}}, "20s", "answer cannot improve",
       "unable to retrieve configuration: unable to get agent scanner config: unable to decode OS probes", 1,
       "osprobes"},
      {"hostile Retry-After", {{"agentconfig", {{"status", 503}, {"retryAfter", "99999999999999999999"}}}}, "3s",
       "retry budget spent", "unable to retrieve configuration: unable to get agent config", 1, "agentconfig"},
      {"Retry-After in the past", {{"agentconfig", {{"status", 503}, {"retryAfter", "Sun, 06 Nov 1994 08:49:37 GMT"}}}},
       "2s", "retry budget spent", "unable to retrieve configuration: unable to get agent config", 2, "agentconfig"},
      {"report never accepted", {{"agentdiscovery", {{"status", 503}, {"body", "busy"}}}}, "2s", "retry budget spent",
       "unable to run discovery scan: unable to send the agent discovery to backend", 2, "agentdiscovery"},
  };
  for (const auto& c : cases) {
    Options opts;
    opts.faults = c.faults;
    World w(opts);
    ASSERT_TRUE(w.BackendUp()) << c.name;
    w.Env()["TAVENRICK_TEST_ATTEMPT_TIMEOUT"] = "1s";
    const auto start = std::chrono::steady_clock::now();
    auto o = w.Run(w.Args({"--retry-budget", c.budget}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.status, 1) << c.name << "\n" << Describe(o, w);
    const auto all = w.Received();
    EXPECT_GE(OfEndpoint(all, c.endpoint).size(), c.minRequests) << c.name;
    const std::string log = w.Log();
    EXPECT_EQ(Count(log, "Giving up on backend request"), 1u) << c.name << "\n" << log;
    EXPECT_THAT(log, HasSubstr(c.reason)) << c.name;
    EXPECT_THAT(log, HasSubstr(c.error)) << c.name << "\n" << log;
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Discovery stopped"))) << c.name;
    EXPECT_LT(took, 60s) << c.name << ": the budget does not hold the run";
    EXPECT_TRUE(fs::exists(w.Binary())) << c.name;
  }
}

// The start-up spread delays the first request and is cut short by a signal: the run
// then ends as a stopped run (status 0, nothing sent, the installation kept).
TEST(Retry, StartSpreadIsCancelledBySignals) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  w.Start(w.Args({"--start-spread", "10m"}));
  ASSERT_TRUE(Eventually([&] { return w.Log().find("Waiting before the first backend request") != std::string::npos; },
                         30s))
      << w.Log();
  kill(w.Process().pid, SIGTERM);
  std::optional<int> status = testchild::Wait(w.Process(), 30000ms);
  ASSERT_TRUE(status.has_value()) << "the wait was not cut short";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(w.Received().empty());
  EXPECT_THAT(w.Log(), HasSubstr("Discovery stopped"));
  EXPECT_TRUE(fs::exists(w.Binary()));
}

// An agent configuration with diagnosticUploadDisabled: the run completes without a
// bundle upload and says so.
TEST(Retry, DiagnosticUploadDisabledSendsNoBundle) {
  Options opts;
  opts.agentConfig = [](json& cfg) { cfg["diagnosticUploadDisabled"] = true; };
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << Describe(o, w);
  const auto all = w.Received();
  EXPECT_TRUE(OfEndpoint(all, "logbundle").empty());
  EXPECT_FALSE(OfEndpoint(all, "agentdiscovery").empty());
  EXPECT_THAT(w.Log(), HasSubstr("Log bundle upload disabled by the agent configuration"));
}

}  // namespace

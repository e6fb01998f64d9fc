// End-to-end runs against a misbehaving backend: each fault ends with the records and
// the status the tool promises, within the deadlines of its retries, and a report that
// the backend eventually accepts is never lost.
#include "world.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;

struct Timed {
  testchild::Outcome outcome;
  std::chrono::steady_clock::duration took;
};

Timed TimedRun(World& w, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  auto o = w.Run(args);
  return {std::move(o), std::chrono::steady_clock::now() - start};
}

// The report the backend accepted, or null.
json AcceptedReport(const std::vector<Received>& all) {
  for (const auto& r : OfEndpoint(all, "agentdiscovery")) {
    if (r.answer == "204") return json::parse(r.body, nullptr, false);
  }
  return nullptr;
}

// A second development backend with a certificate authority of its own, which the
// tool does not trust.
class StrangerBackend {
 public:
  StrangerBackend() {
    const std::string state = dir_ / "stranger";
    fs::create_directories(state);
    child_ = testchild::Spawn({DEVBACKEND_BINARY, "serve", "--state", state});
    address_ = testchild::ReadLine(child_, 30s).value_or("");
    state_ = state;
  }
  ~StrangerBackend() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGTERM);
      testchild::Wait(child_, 10000ms);
    }
  }
  // "127.0.0.1:PORT", empty when it did not start.
  std::string HostPort() const {
    const std::string scheme = "https://";
    return address_.rfind(scheme, 0) == 0 ? address_.substr(scheme.size()) : "";
  }
  ReceivedList Received() const { return ReadReceived(state_); }

 private:
  TempDir dir_;
  std::string state_;
  std::string address_;
  testchild::Child child_;
};

// Every fault of the configuration fetch that lasts one attempt is retried, logged once
// as a warning, and the run then completes with its report.
TEST(Faults, ConfigurationFetchRecoversFromOneFailedAttempt) {
  struct Case {
    const char* name;
    const char* endpoint;
    json rule;
  };
  const Case cases[] = {
      {"reset mid-body", "agentconfig", {{"reset", true}, {"count", 1}}},
      {"server error", "osprobes", {{"status", 500}, {"body", "overloaded"}, {"count", 1}}},
      {"slow body past the attempt's limit", "osprobes", {{"trickle", "500ms"}, {"count", 1}}},
  };
  for (const auto& c : cases) {
    Options opts;
    opts.faults = {{c.endpoint, c.rule}};
    World w(opts);
    ASSERT_TRUE(w.BackendUp()) << c.name;
    auto [o, took] = TimedRun(w, w.Args({"--persist"}));
    ASSERT_EQ(o.status, 0) << c.name << "\n" << Describe(o, w);
    const auto all = w.Received();
    EXPECT_EQ(OfEndpoint(all, c.endpoint).size(), 2u) << c.name;
    const std::string log = w.Log();
    EXPECT_EQ(Count(log, "Unable to communicate with backend. Retrying"), 1u) << c.name << "\n" << log;
    EXPECT_THAT(log, HasSubstr("Communication with ZUNO restored")) << c.name;
    EXPECT_TRUE(AcceptedReport(all).is_object()) << c.name << "\n" << Describe(o, w);
    EXPECT_LT(took, 90s) << c.name;
  }
}

// A configuration that does not parse cannot improve by asking again: the run ends
// after one request with status 1, the error in the final record, nothing removed, and
// no ping or report.
TEST(Faults, ConfigurationThatDoesNotParseEndsTheRunAtOnce) {
  struct Case {
    const char* name;
    json rule;
  };
  const Case cases[] = {
      {"truncated JSON", {{"status", 200}, {"body", R"({"logLevel": "Deb)"}, {"count", 1}}},
      {"not JSON", {{"status", 200}, {"body", "{\"logLevel\":"}}},
  };
  for (const auto& c : cases) {
    Options opts;
    opts.faults = {{"agentconfig", c.rule}};
    World w(opts);
    ASSERT_TRUE(w.BackendUp());
    auto [o, took] = TimedRun(w, w.Args());
    EXPECT_EQ(o.status, 1) << c.name << "\n" << Describe(o, w);
    const auto all = w.Received();
    EXPECT_EQ(OfEndpoint(all, "agentconfig").size(), 1u) << c.name;
    EXPECT_TRUE(OfEndpoint(all, "agentping").empty()) << c.name;
    const std::string log = w.Log();
    EXPECT_THAT(log, HasSubstr("unable to start run: unable to retrieve configuration")) << c.name;
    EXPECT_THAT(log, HasSubstr("Giving up on backend request")) << c.name;
    EXPECT_THAT(log, HasSubstr("answer cannot improve")) << c.name;
    EXPECT_EQ(Count(log, "Unable to communicate with backend. Retrying"), 0u) << c.name << "\n" << log;
    EXPECT_LT(took, 90s) << c.name;
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(fs::exists(w.Binary())) << c.name;
  }
}

// Nothing listens at the token's issuer: the information document is tried until the
// retry budget is spent, then the run fails without touching the backend.
TEST(Faults, ConnectionRefused) {
  Options opts;
  opts.mintArgs = {"--issuer", "https://127.0.0.1:1"};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto [o, took] = TimedRun(w, w.Args({"--retry-budget", "2s"}));
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_TRUE(w.Received().empty());
  const std::string log = w.Log();
  EXPECT_EQ(Count(log, "Unable to communicate with backend zuno api. Retrying"), 1u) << log;
  EXPECT_GE(Count(log, "Unable to contact backend zuno api"), 2u) << log;
  EXPECT_THAT(log, HasSubstr("retry budget spent"));
  EXPECT_THAT(log, HasSubstr("unable to retrieve configuration: unable to get zuno info"));
  EXPECT_LT(took, 90s);
  EXPECT_TRUE(fs::exists(w.Binary()));
}

// A backend that never answers the information document: every attempt runs into its
// time limit, and the run fails (status 1, an error record) rather than passing for a
// stopped run; the installation stays.
TEST(Faults, SilentInformationDocumentFailsTheRun) {
  Options opts;
  opts.faults = {{"my-zuno", {{"hang", true}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  w.Env()["TAVENRICK_TEST_ATTEMPT_TIMEOUT"] = "1s";
  auto [o, took] = TimedRun(w, w.Args({"--retry-budget", "3s"}));
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  const auto all = w.Received();
  EXPECT_GE(OfEndpoint(all, "my-zuno").size(), 2u) << Describe(o, w);
  EXPECT_LE(OfEndpoint(all, "my-zuno").size(), 4u) << "attempts of 1 s within a budget of 3 s";
  EXPECT_TRUE(OfEndpoint(all, "agentping").empty());
  const std::string log = w.Log();
  EXPECT_THAT(log, HasSubstr("unable to start run: unable to retrieve configuration: unable to get zuno info"));
  EXPECT_THAT(log, HasSubstr("context deadline exceeded"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Discovery stopped")));
  EXPECT_LT(took, 60s);
  EXPECT_TRUE(fs::exists(w.Binary()));
}

// A redirect to a server whose certificate the run does not trust fails every
// attempt's handshake: the stranger never sees a request, and the run fails.
TEST(Faults, RedirectToUntrustedCertificate) {
  StrangerBackend stranger;
  ASSERT_FALSE(stranger.HostPort().empty());
  Options opts;
  opts.faults = {{"agentconfig", {{"redirect", stranger.HostPort()}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto [o, took] = TimedRun(w, w.Args({"--retry-budget", "2s"}));
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_TRUE(stranger.Received().empty()) << "the token went to an untrusted server";
  EXPECT_GE(OfEndpoint(w.Received(), "agentconfig").size(), 1u);
  EXPECT_THAT(w.Log(), HasSubstr("unable to retrieve configuration"));
  EXPECT_LT(took, 90s);
  EXPECT_TRUE(fs::exists(w.Binary()));
}

// Report and ping posts ride out a server that never answers and a burst of errors:
// the report arrives once accepted, the retries are logged, and the run ends well.
TEST(Faults, ReportAndPingSurviveSilenceAndErrorBursts) {
  struct Case {
    const char* name;
    json faults;
    size_t reportAttempts;
  };
  const Case cases[] = {
      {"silent server", {{"agentdiscovery", {{"hang", true}, {"count", 1}}}}, 2},
      {"error burst", ErrorBurstFaults(), 4},
  };
  for (const auto& c : cases) {
    Options opts;
    opts.faults = c.faults;
    World w(opts);
    ASSERT_TRUE(w.BackendUp()) << c.name;
    auto [o, took] = TimedRun(w, w.Args({"--persist"}));
    ASSERT_EQ(o.status, 0) << c.name << "\n" << Describe(o, w);
    const auto all = w.Received();
    EXPECT_EQ(OfEndpoint(all, "agentdiscovery").size(), c.reportAttempts) << c.name << "\n" << Describe(o, w);
    json report = AcceptedReport(all);
    ASSERT_TRUE(report.is_object()) << c.name;
    EXPECT_EQ(report.value("username", ""), w.Username()) << c.name;
    const std::string log = w.Log();
    EXPECT_EQ(Count(log, "Retry attempt failed"), c.reportAttempts - 1) << c.name << "\n" << log;
    if (c.faults.contains("agentping")) {
      EXPECT_THAT(log, HasSubstr("Unable to communicate with zuno for ping. Retrying")) << c.name;
      EXPECT_THAT(log, HasSubstr("Communication with zuno restored")) << c.name;
    }
    const auto pings = PingStatuses(all);
    ASSERT_FALSE(pings.empty()) << c.name;
    EXPECT_EQ(pings.back(), "Stopped") << c.name;
    EXPECT_LT(took, 100s) << c.name;
  }
}

}  // namespace

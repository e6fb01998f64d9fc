#include "backend/pinger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "backend/http_client.h"
#include "backend/test_backend.h"
#include "common/log_capture.h"
#include "core/strings.h"
#include "platform/host_info.h"

namespace backend {
namespace {

using jsonmodel::List;
using jsonmodel::TextMap;

using namespace std::chrono_literals;

// The value of header `name` in a stored request (any letter case), or "".
std::string HeaderOf(const nlohmann::json& req, const std::string& name) {
  for (const auto& [k, v] : req["headers"].items()) {
    if (core::EqualFold(k, name)) return v.get<std::string>();
  }
  return "";
}

// A configuration holding tunnel credentials, headers and installed applications.
AgentConfig ConfigWithSecrets() {
  AgentConfig cfg = NewAgentConfig();
  cfg.ManagedCADisabled = true;
  TunnelProxyAuthBasic basic;
  basic.Username = "tunnel-user-7f3a";
  basic.Password = "tunnel-pass-91c2";
  cfg.TunnelProxyAuth = TunnelProxyAuth{basic};
  cfg.TunnelProxyHeaders = TextMap{{"X-Tunnel-Secret", "tunnel-header-5be0"}};
  AgentDiscoveredApp app;
  app.Name = "installed-app-d41e";
  cfg.ScanInstalledApps = List<AgentDiscoveredApp>{app};
  return cfg;
}

// A started development backend, a client that trusts it, and a pinger for it with
// short pauses between attempts.
struct PingFixture {
  TestBackend be;
  std::unique_ptr<Client> client;
  std::unique_ptr<Pinger> pinger;

  explicit PingFixture(AgentConfigFunc cfg = [] { return core::Result<AgentConfig>(ConfigWithSecrets()); },
                       std::string token = "", Pauser* pauser = nullptr,
                       core::Duration retryPause = std::chrono::milliseconds(20),
                       std::function<core::Error(const core::Context&, core::Duration)> retryWait = nullptr) {
    if (be.StartError()) return;
    client = std::make_unique<Client>(ClientOptions{be.Tls()});
    if (token.empty()) token = be.Token();
    // Four attempts at most, each pause `retryPause`.
    RetryRule retry = PingRetryRule(RetryPolicy{retryPause, retryPause, std::chrono::minutes(1)});
    retry.maxAttempts = 4;
    retry.random = [] { return 1.0; };
    retry.wait = std::move(retryWait);
    pinger = NewPinger({.baseURL = be.Address(),
                        .username = "jane",
                        .hostname = "host-1",
                        .tokenFunc = [token] { return token; },
                        .client = client.get(),
                        .cfgFunc = std::move(cfg),
                        .pauser = pauser,
                        .retry = retry});
    Pinger::Timing timing;
    timing.jitter = core::Duration::zero();
    pinger->SetTiming(timing);
  }
};

// Waits (at most 30 s) for the next publication and returns it.
std::optional<PingInfo> NextPing(Pinger& p) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 30s);
  core::Error err = p.WaitOutcome(ctx);
  cancel();
  if (err) return std::nullopt;
  return p.LastOutcome();
}

// Waits (at most 30 s) for the end of the stop ping; false when it did not end.
bool WaitStopped(const Pinger& p) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 30s);
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  // Registered before `mu` is taken: when the stop ping has already ended, the callback
  // runs at once on this thread and takes `mu` itself.
  auto reg = p.StopCtx().OnDone([&] {
    std::lock_guard<std::mutex> l(mu);
    ended = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  (void)ctx.WaitFor(lock, cv, [&] { return ended; });
  cancel();
  return ended;
}

TEST(PingerTest, FirstPingGoesOutAtOnceAndTheStopPingCarriesStopped) {
  PingFixture f;
  ASSERT_FALSE(f.be.StartError()) << f.be.StartError().Text();
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  f.pinger->Start(ctx);

  auto first = NextPing(*f.pinger);
  ASSERT_TRUE(first.has_value()) << "no publication of the first ping";
  EXPECT_EQ(first->Status, "Alive");
  EXPECT_FALSE(first->Err) << first->Err.Text();

  auto pings = f.be.Requests("agentping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0]["path"], "/_quorvel/agentping");
  EXPECT_EQ(HeaderOf(pings[0], "X-Quorvel-Discovery-User"), "jane");
  EXPECT_EQ(HeaderOf(pings[0], "Content-Type"), "application/json");
  const std::string raw = pings[0]["body"];
  for (const char* secret : {"tunnel-user-7f3a", "tunnel-pass-91c2", "tunnel-header-5be0", "X-Tunnel-Secret",
                             "installed-app-d41e"}) {
    EXPECT_EQ(raw.find(secret), std::string::npos) << "the ping body carries " << secret;
  }
  auto body = nlohmann::json::parse(raw);
  EXPECT_EQ(body["status"], "Alive");
  EXPECT_EQ(body["hostname"], "host-1");
  EXPECT_EQ(body["managedCAState"], false);
  EXPECT_EQ(body["systemProxyManagementState"], true);
  EXPECT_TRUE(body["agentConfig"]["tunnelProxyAuth"].is_null());
  EXPECT_TRUE(body["agentConfig"]["tunnelProxyHeaders"].is_null());
  EXPECT_TRUE(body["agentConfig"]["scanInstalledApps"].is_null());
  EXPECT_EQ(body["agentConfig"]["pingInterval"], "6h");
  const std::string version = body["currentVersion"];
  EXPECT_TRUE(core::HasSuffix(version, " (" + platform::OSName() + "/" + platform::ArchName() + ")")) << version;

  cancel();
  ASSERT_TRUE(WaitStopped(*f.pinger)) << "the stop ping did not end";
  auto last = f.pinger->LastOutcome();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->Status, "Stopped");
  EXPECT_FALSE(last->Err) << last->Err.Text();
  pings = f.be.Requests("agentping");
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(pings[1]["body"].get<std::string>())["status"], "Stopped");
}

TEST(PingerTest, FailedPingsArePublishedWithTheirError) {
  struct Case {
    const char* name;
    nlohmann::json faults;
    bool badToken;
    const core::Error* sentinel;  // expected in the chain, or null
    const char* text;             // expected prefix of the error text
    size_t attempts;
  };
  const Case cases[] = {
      {"401 from a refused token", nlohmann::json::object(), true, &core::ErrUnauthorized(), "unauthorized: ", 1},
      {"403 is refused at once", {{"agentping", {{"status", 403}, {"body", "no"}}}}, false, &core::ErrForbidden(),
       "forbidden: no", 1},
      {"200 is not the ping's success, nor one to ask again", {{"agentping", {{"status", 200}, {"body", "ok?"}}}},
       false, nullptr, "invalid status code. must be 204, got 200: ok?", 1},
      {"503 is asked again", {{"agentping", {{"status", 503}, {"body", "busy"}}}}, false, nullptr,
       "invalid status code. must be 204, got 503: busy", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PingFixture f([] { return core::Result<AgentConfig>(NewAgentConfig()); }, c.badToken ? "not-a-token" : "");
    ASSERT_FALSE(f.be.StartError());
    f.be.SetFaults(c.faults);
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    f.pinger->Start(ctx);
    auto first = NextPing(*f.pinger);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->Status, "Alive");
    ASSERT_TRUE(first->Err);
    EXPECT_TRUE(core::HasPrefix(first->Err.Text(), c.text)) << first->Err.Text();
    if (c.sentinel) {
      EXPECT_TRUE(first->Err.Is(*c.sentinel)) << first->Err.Text();
    }
    EXPECT_EQ(f.be.Requests("agentping").size(), c.attempts);
    cancel();
    f.be.SetFaults(nlohmann::json::object());
    EXPECT_TRUE(WaitStopped(*f.pinger));
  }
}

TEST(PingerTest, CancellationDuringRetriesEndsPromptlyAndStillSendsTheStopPing) {
  // Pauses that only the end of their context ends: the cancellation has to cut them short.
  PingFixture f([] { return core::Result<AgentConfig>(NewAgentConfig()); }, "", nullptr, std::chrono::seconds(3),
                [](const core::Context& ctx, core::Duration) {
                  ctx.Wait();
                  return ctx.Err();
                });
  ASSERT_FALSE(f.be.StartError());
  f.be.SetFaults({{"agentping", {{"hang", true}, {"count", 1}}}});
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  f.pinger->Start(ctx);
  for (int i = 0; i < 1000 && f.be.Requests("agentping").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(f.be.Requests("agentping").size(), 1u);

  cancel();
  ASSERT_TRUE(WaitStopped(*f.pinger)) << "stopping waited for the pauses";
  auto last = f.pinger->LastOutcome();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->Status, "Stopped");
  EXPECT_FALSE(last->Err) << last->Err.Text();
  auto pings = f.be.Requests("agentping");
  ASSERT_EQ(pings.size(), 2u) << "cancelled attempts must not reach the backend";
  EXPECT_EQ(nlohmann::json::parse(pings[1]["body"].get<std::string>())["status"], "Stopped");
}

// A run whose first ping failed asks for a single stop ping: it is sent once, without
// the retries, and its failure is published.
TEST(PingerTest, StopPingOnceMakesASingleAttempt) {
  PingFixture f([] { return core::Result<AgentConfig>(NewAgentConfig()); });
  ASSERT_FALSE(f.be.StartError());
  f.be.SetFaults({{"agentping", {{"status", 500}, {"body", "down"}}}});
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  f.pinger->Start(ctx);
  auto first = NextPing(*f.pinger);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->Err);
  ASSERT_EQ(f.be.Requests("agentping").size(), 4u);

  f.pinger->SendStopPingOnce();
  cancel();
  ASSERT_TRUE(WaitStopped(*f.pinger));
  auto last = f.pinger->LastOutcome();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->Status, "Stopped");
  EXPECT_TRUE(last->Err);
  auto pings = f.be.Requests("agentping");
  ASSERT_EQ(pings.size(), 5u);
  EXPECT_EQ(nlohmann::json::parse(pings[4]["body"].get<std::string>())["status"], "Stopped");
}

TEST(PingerTest, WithoutConfigurationTheBodyHasNoneAndBothStatesFalse) {
  PingFixture f([] { return core::Result<AgentConfig>(core::Error::New("no configuration")); });
  ASSERT_FALSE(f.be.StartError());
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  EXPECT_FALSE(f.pinger->Send(ctx));
  auto pings = f.be.Requests("agentping");
  ASSERT_EQ(pings.size(), 1u);
  auto body = nlohmann::json::parse(pings[0]["body"].get<std::string>());
  EXPECT_TRUE(body["agentConfig"].is_null());
  EXPECT_EQ(body["managedCAState"], false);
  EXPECT_EQ(body["systemProxyManagementState"], false);
  cancel();
}

TEST(PingerTest, APauseChangeIsReportedAtOnce) {
  Pauser pauser;
  PingFixture f([] { return core::Result<AgentConfig>(NewAgentConfig()); }, "", &pauser);
  ASSERT_FALSE(f.be.StartError());
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  f.pinger->Start(ctx);
  auto first = NextPing(*f.pinger);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Status, "Alive");

  pauser.Set(true);
  auto paused = NextPing(*f.pinger);
  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->Status, "Paused");
  pauser.Set(false);
  auto resumed = NextPing(*f.pinger);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->Status, "Alive");

  cancel();
  ASSERT_TRUE(WaitStopped(*f.pinger));
  std::vector<std::string> statuses;
  for (const auto& r : f.be.Requests("agentping")) {
    statuses.push_back(nlohmann::json::parse(r["body"].get<std::string>())["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Alive", "Paused", "Alive", "Stopped"}));
}

TEST(PingerTest, IntervalFollowsTheConfiguration) {
  struct Case {
    const char* name;
    core::Result<AgentConfig> cfg;
    core::Duration want;
    const char* warning;  // expected Warn message, or null
  };
  auto withInterval = [](const char* text) {
    AgentConfig c = NewAgentConfig();
    c.PingInterval = text;
    return core::Result<AgentConfig>(c);
  };
  const core::Duration current = std::chrono::minutes(10);
  const Case cases[] = {
      {"parsed interval", withInterval("30m"), std::chrono::minutes(30), nullptr},
      {"zero is used unchanged", withInterval("0"), core::Duration::zero(), nullptr},
      {"unparsable keeps the interval", withInterval("fast"), current,
       "Unable to parse ping interval; no change to interval"},
      {"no configuration keeps the interval", core::Result<AgentConfig>(core::Error::New("down")), current,
       "Unable to get config; no change to interval"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(GetInterval([&] { return c.cfg; }, current), c.want) << c.name;
    if (c.warning) {
      EXPECT_EQ(logs.Count({"WRN", c.warning, "interval=10m0s"}), 1) << c.name << "\n" << logs.Text();
    }
  }
}

}  // namespace
}  // namespace backend

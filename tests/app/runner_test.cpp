#include "app/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

#include "common/log_capture.h"
#include "core/notifier.h"
#include "pathtext/pathtext.h"
#include "platform/localtime.h"

namespace {

using ::testing::HasSubstr;

// A pinger whose loop publishes what the test scripts and stops when its context ends.
class FakePinger : public app::RunPinger {
 public:
  enum class Script { kAccepted, kRefused, kStopsAtOnce, kSilent, kSignalWithoutValue };

  // `stopOnce` records a request for a single stop ping; it outlives the pinger.
  // `onWait` runs when the run first waits for a ping outcome.
  FakePinger(Script script, bool* stopOnce, std::function<void()> onWait = nullptr)
      : script_(script), stopOnce_(stopOnce), onWait_(std::move(onWait)) {
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    stopped_ = ctx;
    markStopped_ = cancel;
  }
  ~FakePinger() override {
    if (thread_.joinable()) thread_.join();
  }

  void Start(const core::Context& ctx) override {
    thread_ = std::thread([this, ctx] {
      switch (script_) {
        case Script::kAccepted: notif_.Set({"Alive", core::Error()}); break;
        case Script::kRefused: notif_.Set({"Alive", core::ErrUnauthorized()}); break;
        case Script::kStopsAtOnce: markStopped_(); return;
        case Script::kSilent: break;
        case Script::kSignalWithoutValue: break;
      }
      ctx.Wait();
      notif_.Set({"Stopped", core::Error()});
      markStopped_();
    });
  }
  core::Error WaitNotify(const core::Context& ctx) override {
    if (auto f = std::exchange(onWait_, nullptr)) f();
    if (script_ == Script::kSignalWithoutValue) return core::Error();  // a signal, nothing published
    return notif_.WaitNotify(ctx);
  }
  std::optional<app::PingOutcome> Latest() const override {
    if (script_ == Script::kSignalWithoutValue) return std::nullopt;
    return notif_.Get();
  }
  core::Context Stopped() const override { return stopped_; }
  void SendStopPingOnce() override { *stopOnce_ = true; }

 private:
  Script script_;
  bool* stopOnce_;
  std::function<void()> onWait_;
  core::Notifier<app::PingOutcome> notif_;
  core::Context stopped_;
  core::CancelFunc markStopped_;
  std::thread thread_;
};

// Records what the run asked of its components.
struct Probe {
  FakePinger::Script script = FakePinger::Script::kAccepted;
  core::Error tokenErr;
  std::string tokenText = "header.payload.sig";
  core::Error infoErr;
  core::Error agentErr;
  core::Error probesErr;
  bool withAgent = true;
  std::string proxyURL = "https://backend.test:8443";
  core::Error scanErr;
  core::Error saveErr;
  std::function<void()> onWait;  // runs once the run waits for the first ping
  bool uploadDisabled = false;
  // Answers the start-up wait (recorded in `waits`); empty: the wait passes at once.
  std::function<core::Error(const core::Context&, core::Duration)> onSpreadWait;

  // Observations.
  std::vector<std::string> requests;  // the start-up fetches in order, with their addresses
  std::string agentName;
  bool pingerMade = false;
  bool stopPingOnce = false;
  bool pingerRunningDuringScan = false;
  bool scanned = false;
  scanner::ScannerOptions scan;
  scanner::ConfigSource scanSource;
  app::PingerParams ping;
  bool checked = false;
  std::optional<core::Clock::time_point> checkDeadline;
  std::string checkAddress;
  logging::SaveOptions saved;
  bool bundleSaved = false;
  std::vector<core::Duration> waits;
  std::optional<backend::RetryPolicy> configRetry;
  std::optional<backend::RetryPolicy> bundleRetry;
  FakePinger* pinger = nullptr;
  core::Context pingerStopped;

  app::RunnerDeps Deps() {
    app::RunnerDeps d;
    d.readToken = [this](const core::Context&) -> core::Result<identity::TokenFile> {
      if (tokenErr) return tokenErr;
      identity::TokenFile f;
      f.token.Registered.Issuer = "https://api.test";
      f.token.Identity = {"@org=acme"};
      f.text = tokenText;
      return f;
    };
    d.tokenFilePath = [] { return std::string("/etc/xdg/tavenrick/tavenrick.token"); };
    d.getInfo = [this](const core::Context&, const std::string& apiURL,
                       const app::FetchParams& p) -> core::Result<backend::Info> {
      requests.push_back("info " + apiURL);
      agentName = p.agentName;
      configRetry = p.retry;
      if (infoErr) return infoErr;
      backend::Info info;
      info.URL = proxyURL;
      return info;
    };
    d.getAgentConfig = [this](const core::Context&, const std::string& baseURL,
                              const app::FetchParams& p) -> core::Result<std::optional<backend::AgentConfig>> {
      requests.push_back("agentconfig " + baseURL + " " + p.agentName);
      if (agentErr) return agentErr;
      if (!withAgent) return std::optional<backend::AgentConfig>();
      backend::AgentConfig cfg;
      cfg.LogLevel = "Info";
      cfg.ScanThrottle = "50ms";
      cfg.DiagnosticUploadDisabled = uploadDisabled;
      return std::optional(cfg);
    };
    d.getOSProbes = [this](const core::Context&, const std::string& baseURL,
                           const app::FetchParams& p) -> core::Result<backend::OSProbesList> {
      requests.push_back("osprobes " + baseURL + " " + p.agentName);
      if (probesErr) return probesErr;
      return backend::OSProbesList{};
    };
    d.newPinger = [this](const app::PingerParams& p) {
      pingerMade = true;
      ping = p;
      auto fake = std::make_unique<FakePinger>(script, &stopPingOnce, onWait);
      pinger = fake.get();
      pingerStopped = fake->Stopped();
      return fake;
    };
    d.scanOnce = [this](const core::Context&, scanner::ScannerOptions options, scanner::ConfigSource source) {
      scanned = true;
      scan = std::move(options);
      scanSource = std::move(source);
      pingerRunningDuringScan = !pingerStopped.Done();
      return scanErr;
    };
    d.logDir = [] { return std::string("/data/tavenrick"); };
    d.runChecks = [this](const core::Context& ctx, const std::string&, const std::string& address) {
      checked = true;
      checkDeadline = ctx.Deadline();
      checkAddress = address;
    };
    d.saveBundle = [this](const core::Context&, const app::BundleParams& p) -> core::Result<std::string> {
      bundleSaved = true;
      saved = p.save;
      bundleRetry = p.retry;
      if (saveErr) return saveErr;
      return std::string();
    };
    d.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1741939509)); };
    d.retryPolicy = [](core::Duration budget) { return backend::RetryPolicy{std::chrono::seconds(1), std::chrono::seconds(8), budget}; };
    d.random = [] { return 0.25; };
    d.wait = [this](const core::Context& ctx, core::Duration w) {
      waits.push_back(w);
      return onSpreadWait ? onSpreadWait(ctx, w) : core::Error();
    };
    return d;
  }
};

core::Error RunWith(Probe& probe, const core::Context& ctx = core::Context::Background(),
                    app::ConfigCallback onConfig = nullptr, std::optional<core::Duration> scanThrottle = std::nullopt,
                    app::RunPacing pacing = {}) {
  app::Runner runner({.hostname = "host1",
                      .machineID = "machine-1",
                      .username = "alice",
                      .tlsConfig = std::make_shared<backend::TLSConfig>(),
                      .scanThrottle = scanThrottle,
                      .pacing = pacing},
                     probe.Deps());
  return runner.Run(ctx, onConfig);
}

core::Error RunWith(Probe& probe, const core::Context& ctx, app::ConfigCallback onConfig, app::RunPacing pacing) {
  return RunWith(probe, ctx, std::move(onConfig), std::nullopt, pacing);
}

TEST(Runner, FailuresBeforeAndAtTheFirstPing) {
  struct Case {
    const char* name;
    std::function<void(Probe&)> setup;
    std::string text;
    bool pingerMade;
    bool stopPingOnce = false;  // a failed first ping sends a single stop ping
  };
  const Case cases[] = {
      {"token unreadable", [](Probe& p) { p.tokenErr = core::Error::New("unable to read token: no such file"); },
       "unable to read token file '/etc/xdg/tavenrick/tavenrick.token': unable to read token: no such file", false},
      {"empty token", [](Probe& p) { p.tokenText.clear(); }, "token file does not contain a valid token", false},
      {"information fetch", [](Probe& p) { p.infoErr = core::Error::New("x"); },
       "unable to retrieve configuration: unable to get zuno info: x", false},
      {"agent configuration fetch", [](Probe& p) { p.agentErr = core::Error::New("y"); },
       "unable to retrieve configuration: unable to get agent config: y", false},
      {"probe fetch", [](Probe& p) { p.probesErr = core::Error::New("z"); },
       "unable to retrieve configuration: unable to get agent scanner config: z", false},
      {"no agent configuration", [](Probe& p) { p.withAgent = false; }, "no agent configuration returned", false},
      {"no proxy URL", [](Probe& p) { p.proxyURL.clear(); }, "no proxy URL returned", false},
      {"first ping refused", [](Probe& p) { p.script = FakePinger::Script::kRefused; },
       "initial ping failed: unauthorized", true, true},
      {"pinger stops first", [](Probe& p) { p.script = FakePinger::Script::kStopsAtOnce; },
       "pinger stopped before authentication succeeded", true},
      {"signal without value", [](Probe& p) { p.script = FakePinger::Script::kSignalWithoutValue; },
       "received empty ping notification", true},
      {"scan fails", [](Probe& p) { p.scanErr = core::Error::New("boom"); }, "unable to run discovery scan: boom", true},
  };
  for (const auto& c : cases) {
    Probe probe;
    c.setup(probe);
    core::Error err = RunWith(probe);
    EXPECT_EQ(err.Text(), c.text) << c.name;
    EXPECT_EQ(probe.pingerMade, c.pingerMade) << c.name;
    EXPECT_EQ(probe.stopPingOnce, c.stopPingOnce) << c.name;
    if (probe.pingerMade) {
      EXPECT_TRUE(probe.pingerStopped.Done()) << c.name << ": pinger not waited for";
    }
    EXPECT_FALSE(probe.checked) << c.name;
  }
}

// The start-up fetches go in the sequence's order, the information document at the
// token's issuer and the others at the backend it names; a failed fetch makes no later
// request.
TEST(Runner, StartUpFetchesInOrderUntilOneFails) {
  const std::string info = "info https://api.test";
  const std::string agent = "agentconfig https://backend.test:8443 alice@host1";
  const std::string probes = "osprobes https://backend.test:8443 alice@host1";
  struct Case {
    const char* name;
    std::function<void(Probe&)> setup;
    std::vector<std::string> requests;
    bool scanned;
  };
  const Case cases[] = {
      {"all answered", [](Probe&) {}, {info, agent, probes}, true},
      {"information fails", [](Probe& p) { p.infoErr = core::Error::New("x"); }, {info}, false},
      {"agent configuration fails", [](Probe& p) { p.agentErr = core::Error::New("x"); }, {info, agent}, false},
      {"probes fail", [](Probe& p) { p.probesErr = core::Error::New("x"); }, {info, agent, probes}, false},
  };
  for (const Case& c : cases) {
    Probe probe;
    c.setup(probe);
    (void)RunWith(probe);
    EXPECT_EQ(probe.requests, c.requests) << c.name;
    EXPECT_EQ(probe.scanned, c.scanned) << c.name;
    EXPECT_EQ(probe.pingerMade, c.scanned) << c.name;
  }
}

TEST(Runner, RefusedFirstPingKeepsTheSentinel) {
  Probe probe;
  probe.script = FakePinger::Script::kRefused;
  EXPECT_TRUE(RunWith(probe).Is(core::ErrUnauthorized()));
  EXPECT_FALSE(probe.scanned);
}

TEST(Runner, CancelledWhileWaitingForTheFirstPing) {
  Probe probe;
  probe.script = FakePinger::Script::kSilent;
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  probe.onWait = cancel;
  core::Error err = RunWith(probe, ctx);
  EXPECT_TRUE(err.Is(core::ErrCanceled())) << err.Text();
  EXPECT_TRUE(probe.pingerStopped.Done());
  EXPECT_FALSE(probe.scanned);
}

TEST(Runner, CompleteRun) {
  LogCapture capture;

  Probe probe;
  probe.saveErr = core::Error::New("unable to upload log bundle 'x': forbidden");
  const auto before = core::Clock::now();
  core::Error err = RunWith(probe, core::Context::Background(), [](backend::Configuration& cfg) {
    cfg.Agent->ScanThrottle = "0s";
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(probe.agentName, "alice@host1");

  EXPECT_EQ(probe.ping.backendURL, "https://backend.test:8443");
  EXPECT_EQ(probe.ping.username, "alice");
  EXPECT_EQ(probe.ping.hostname, "host1");
  EXPECT_EQ(probe.ping.tokenFunc(), "header.payload.sig");
  EXPECT_EQ(probe.ping.agentConfigFunc().ScanThrottle, "0s");

  ASSERT_TRUE(probe.scanned);
  EXPECT_TRUE(probe.pingerRunningDuringScan);
  EXPECT_EQ(probe.scan.backendURL, "https://backend.test:8443");
  EXPECT_EQ(probe.scan.machineID, "machine-1");
  EXPECT_EQ(probe.scan.scanThrottle, core::Duration::zero());
  EXPECT_EQ(probe.scan.username, "alice");
  EXPECT_EQ(probe.scan.hostname, "host1");
  EXPECT_EQ(probe.scan.tokenFunc(), "header.payload.sig");
  EXPECT_EQ(probe.scan.defaultInterval, std::chrono::seconds(10));
  EXPECT_EQ(probe.scan.client, probe.ping.client) << "one client for pinger and scanner";
  scanner::ScanSettings settings = probe.scanSource();
  EXPECT_EQ(settings.username, "alice");
  ASSERT_TRUE(settings.config);
  EXPECT_EQ(settings.config->ProxyURL, "https://backend.test:8443");

  ASSERT_TRUE(probe.checked);
  ASSERT_TRUE(probe.checkDeadline.has_value());
  EXPECT_LE(*probe.checkDeadline, core::Clock::now() + std::chrono::seconds(15));
  EXPECT_GE(*probe.checkDeadline, before + std::chrono::seconds(14));
  EXPECT_EQ(probe.checkAddress, "https://backend.test:8443");

  EXPECT_TRUE(probe.saved.upload);
  EXPECT_THAT(probe.saved.path, ::testing::StartsWith(pathtext::AppendPath("/data/tavenrick", "discover_logs_")));
  EXPECT_THAT(probe.saved.path, ::testing::EndsWith(".tar.gz"));
  EXPECT_EQ(probe.saved.hostname, "host1");
  EXPECT_EQ(probe.saved.user, "alice");
  EXPECT_EQ(probe.saved.logDir, "/data/tavenrick");
  EXPECT_TRUE(probe.pingerStopped.Done());

  bool retrieved = false, uploadError = false;
  for (const auto& r : capture.records()) {
    if (r.msg == "Discovery configuration retrieved") {
      retrieved = true;
      EXPECT_EQ(r.Attr("api"), "https://api.test");
      EXPECT_EQ(r.Attr("organization"), "acme");
      EXPECT_EQ(r.Attr("proxy"), "https://backend.test:8443");
      EXPECT_EQ(r.Attr("scan-throttle"), "0s");
    }
    if (r.msg == "Unable to upload logs to backend") uploadError = true;
    EXPECT_THAT(r.msg + " " + [&] {
      std::string all;
      for (const auto& [k, v] : r.attrs) all += k + "=" + v + " ";
      return all;
    }(), ::testing::Not(HasSubstr("header.payload.sig"))) << "token text in the log";
  }
  EXPECT_TRUE(retrieved);
  EXPECT_TRUE(uploadError);
}

// The scanner is handed the throttle as a duration: the run's own when one was given,
// else the backend's, and none (with a warning) when the backend's does not parse.
TEST(Runner, ScanThrottleReachesTheScannerAsADuration) {
  struct Case {
    const char* name;
    std::string backend;
    std::optional<core::Duration> given;
    core::Duration want;
    bool warned;
  };
  const Case cases[] = {
      {"the backend's", "1m30s", std::nullopt, std::chrono::seconds(90), false},
      {"the run's over the backend's", "50ms", std::chrono::milliseconds(5), std::chrono::milliseconds(5), false},
      {"a zero given", "50ms", core::Duration::zero(), core::Duration::zero(), false},
      {"unparsable", "fast", std::nullopt, core::Duration::zero(), true},
  };
  for (const Case& c : cases) {
    Probe probe;
    LogCapture capture;
    const std::string backend = c.backend;
    ASSERT_FALSE(RunWith(
        probe, core::Context::Background(), [backend](backend::Configuration& cfg) { cfg.Agent->ScanThrottle = backend; },
        c.given))
        << c.name;
    EXPECT_EQ(probe.scan.scanThrottle, c.want) << c.name;
    EXPECT_EQ(capture.Count({"Unable to parse scan throttle; scanning without pauses"}), c.warned ? 1 : 0) << c.name;
  }
}

// The retry budget reaches every backend request of the run: the configuration fetch,
// the pinger, the report and the bundle.
TEST(Runner, TheRetryBudgetReachesEveryRequest) {
  Probe probe;
  ASSERT_FALSE(RunWith(probe, core::Context::Background(), nullptr, app::RunPacing{.retryBudget = std::chrono::minutes(3)}));
  const backend::RetryPolicy want{std::chrono::seconds(1), std::chrono::seconds(8), std::chrono::minutes(3)};
  for (const auto& [name, got] : {std::pair{"configuration", probe.configRetry},
                                  std::pair{"ping", std::optional(probe.ping.retry)},
                                  std::pair{"report", std::optional(probe.scan.reportRetry)},
                                  std::pair{"bundle", probe.bundleRetry}}) {
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(got->base, want.base) << name;
    EXPECT_EQ(got->cap, want.cap) << name;
    EXPECT_EQ(got->budget, want.budget) << name;
  }
  EXPECT_TRUE(probe.waits.empty()) << "no start-up spread by default";
}

TEST(Runner, StartSpreadWaitsBeforeTheFirstRequest) {
  LogCapture capture;
  Probe probe;
  ASSERT_FALSE(RunWith(probe, core::Context::Background(), nullptr,
                       app::RunPacing{.startSpread = std::chrono::minutes(10)}));
  // The draw 0.25 of a 10-minute spread.
  EXPECT_EQ(probe.waits, std::vector<core::Duration>{std::chrono::seconds(150)});
  EXPECT_EQ(capture.Count({"INF Waiting before the first backend request", "wait=2m30s", "spread=10m0s"}), 1)
      << capture.Text();
  // A backend down at the first request keeps the fleet spread: its ceilings are at least the spread.
  ASSERT_TRUE(probe.configRetry.has_value());
  EXPECT_EQ(probe.configRetry->floor, std::chrono::minutes(10));
  EXPECT_EQ(probe.ping.retry.floor, core::Duration::zero());

  // A signal during the wait ends the run before any request, as a stopped run.
  Probe stopped;
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  stopped.onSpreadWait = [cancel = cancel](const core::Context& c, core::Duration) {
    cancel();
    return c.Err();
  };
  core::Error err = RunWith(stopped, ctx, nullptr, app::RunPacing{.startSpread = std::chrono::minutes(10)});
  EXPECT_TRUE(err.Is(core::ErrCanceled())) << err.Text();
  EXPECT_TRUE(stopped.agentName.empty()) << "the configuration was fetched";
  EXPECT_FALSE(stopped.pingerMade);
}

TEST(Runner, DiagnosticUploadDisabledSkipsTheBundle) {
  LogCapture capture;
  Probe probe;
  probe.uploadDisabled = true;
  EXPECT_FALSE(RunWith(probe));
  EXPECT_TRUE(probe.checked) << "the diagnostics still run";
  EXPECT_FALSE(probe.bundleSaved);
  EXPECT_EQ(capture.Count({"INF Log bundle upload disabled by the agent configuration"}), 1) << capture.Text();
  EXPECT_EQ(capture.Count({"Successfully uploaded logs"}), 0);
}

TEST(BundleName, LocalTimeWithTwoDigitFields) {
  // Whatever the zone, the name has the fixed shape and two calls in one second agree.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1741939509));
  const std::string name = app::BundleName(t);
  // Every digit shown as 9: the shape of the name.
  std::string shape = name;
  for (char& c : shape) {
    if (c >= '0' && c <= '9') c = '9';
  }
  EXPECT_EQ(shape, "discover_logs_99-99-9999_99-99-99.tar.gz");
  EXPECT_EQ(name, app::BundleName(t + std::chrono::milliseconds(400)));
  const platform::LocalTime lt = platform::ToLocalTime(1741939509);
  char want[64];
  std::snprintf(want, sizeof want, "discover_logs_%02d-%02d-%04d_%02d-%02d-%02d.tar.gz", lt.month, lt.day, lt.year,
                lt.hour, lt.minute, lt.second);
  EXPECT_EQ(name, want);
}

}  // namespace

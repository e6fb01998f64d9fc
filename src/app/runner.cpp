#include "app/runner.h"

#include <cstdio>

#include "logging/log.h"
#include "pathtext/pathtext.h"
#include "platform/localtime.h"

namespace app {
namespace {

// Runs `fn` when the scope ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F fn_;
};

}  // namespace

std::string BundleName(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const platform::LocalTime lt = platform::ToLocalTime(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "discover_logs_%02d-%02d-%04d_%02d-%02d-%02d.tar.gz", lt.month, lt.day, lt.year,
                lt.hour, lt.minute, lt.second);
  return buf;
}

Runner::Runner(RunnerOptions options, RunnerDeps deps)
    : hostname_(std::move(options.hostname)),
      machineID_(std::move(options.machineID)),
      username_(std::move(options.username)),
      tlsConfig_(options.tlsConfig ? std::move(options.tlsConfig) : std::make_shared<const backend::TLSConfig>()),
      scanThrottle_(options.scanThrottle),
      deps_(std::move(deps)),
      pacing_(options.pacing) {}

core::Duration Runner::ScanThrottle(const backend::Configuration& cfg) const {
  if (scanThrottle_) return *scanThrottle_;
  // The backend's throttle: one that does not parse means no pause.
  auto parsed = scanner::ParseScanThrottle(cfg.Agent ? cfg.Agent->ScanThrottle : std::string());
  if (parsed.ok()) return *parsed;
  logging::Warn("Unable to parse scan throttle; scanning without pauses", {{"err", parsed.error()}});
  return core::Duration::zero();
}

core::Error Runner::Run(const core::Context& ctx, const ConfigCallback& onConfig) {
  // The token gives the API address and the organisation; its text is the bearer
  // credential of every request.
  auto token = deps_.readToken(ctx);
  if (!token.ok()) {
    return core::Wrap("unable to read token file '" + deps_.tokenFilePath() + "'", token.error());
  }
  if (token->text.empty()) return core::Error::New("token file does not contain a valid token");
  apiURL_ = token->token.Registered.Issuer;
  organization_ = identity::Org(token->token);
  const std::string tokenText = token->text;
  auto tokenFunc = [tokenText] { return tokenText; };
  const std::string agentName = username_ + "@" + hostname_;

  // A fleet started at once spreads its first requests over the start-up spread.
  if (pacing_.startSpread > core::Duration::zero()) {
    const core::Duration wait = backend::StartSpreadWait(pacing_.startSpread, deps_.random);
    logging::Info("Waiting before the first backend request", {{"wait", wait}, {"spread", pacing_.startSpread}});
    const core::Error cut = deps_.wait ? deps_.wait(ctx, wait) : ctx.Sleep(wait);
    if (cut) return cut;
  }
  const backend::RetryPolicy retry =
      deps_.retryPolicy ? deps_.retryPolicy(pacing_.retryBudget) : backend::RetryPolicy{.budget = pacing_.retryBudget};

  // The configuration, with the command line's overrides applied.
  auto fetched = deps_.getConfig(ctx, agentName, *tlsConfig_, token->token, tokenText, retry);
  if (!fetched.ok()) return core::Wrap("unable to retrieve configuration", fetched.error());
  backend::Configuration cfg = std::move(fetched).value();
  if (!cfg.Agent) return core::Error::New("no agent configuration returned");
  if (cfg.ProxyURL.empty()) return core::Error::New("no proxy URL returned");
  if (onConfig) onConfig(cfg);
  logging::Info("Discovery configuration retrieved", {{"api", apiURL_},
                                                      {"organization", organization_},
                                                      {"proxy", cfg.ProxyURL},
                                                      {"scan-throttle", cfg.Agent->ScanThrottle}});

  // The client shared by the pinger and the scanner; its idle connections are
  // closed after the pinger has stopped (guards run in reverse order).
  backend::Client client(backend::ClientOptions{*tlsConfig_});
  ScopeExit closeIdle([&client] { client.CloseIdleConnections(); });

  // The pinger, stopped and waited for on every path out.
  const backend::AgentConfig agentConfig = *cfg.Agent;
  PingerParams pp{cfg.ProxyURL, username_, hostname_, tokenFunc, &client,
                  [agentConfig] { return agentConfig; }, retry};
  std::unique_ptr<RunPinger> pinger = deps_.newPinger(pp);
  if (!pinger) return core::Error::New("pinger stopped before authentication succeeded");
  auto [pingCtx, stopPinger] = core::Context::WithCancel(ctx);
  pinger->Start(pingCtx);
  ScopeExit stopAndWait([&pinger, stop = stopPinger] {
    stop();
    pinger->Stopped().Wait();
  });

  // Wait for the first of: a published ping, the pinger's stop, the end of the run.
  logging::Info("Waiting for initial ping");
  {
    auto [waitCtx, endWait] = core::Context::WithCancel(ctx);
    core::DoneRegistration onStop = pinger->Stopped().OnDone(endWait);
    core::Error waited = pinger->WaitNotify(waitCtx);
    onStop.Reset();
    endWait();
    // The run's end wins over a publication made at the same time (the pinger's stop
    // publishes too).
    if (core::Error err = ctx.Err()) return err;
    if (waited) return core::Error::New("pinger stopped before authentication succeeded");
  }

  // The first ping proves that the backend accepts the token.
  std::optional<PingOutcome> first = pinger->Latest();
  if (!first) return core::Error::New("received empty ping notification");
  if (first->err) {
    // The run has failed: one stop ping, no retries, and the run ends.
    pinger->SendStopPingOnce();
    return core::Wrap("initial ping failed", first->err);
  }
  logging::Info("Initial ping successful", {{"status", first->status}});

  // One scan cycle, report included.
  scanner::ScannerOptions scan{.backendURL = cfg.ProxyURL,
                                .username = username_,
                                .tokenFunc = tokenFunc,
                                .client = &client,
                                .defaultInterval = kScannerDefaultInterval,
                                .hostname = hostname_,
                                .machineID = machineID_,
                                .scanThrottle = ScanThrottle(cfg),
                                .reportRetry = retry};
  auto settings = scanner::ScanSettings{username_, std::make_shared<const backend::Configuration>(cfg)};
  logging::Info("Starting discovery scan");
  const auto started = std::chrono::steady_clock::now();
  if (core::Error err = deps_.scanOnce(ctx, std::move(scan), [settings] { return settings; })) {
    return core::Wrap("unable to run discovery scan", err);
  }
  logging::Info("Discovery scan completed successfully",
                {{"run-time", core::Duration(std::chrono::steady_clock::now() - started)}});

  // The diagnostics, limited to kDiagnosticsTimeout.
  const std::string logDir = deps_.logDir();
  {
    auto [diagCtx, release] = core::Context::WithTimeout(ctx, kDiagnosticsTimeout);
    deps_.runChecks(diagCtx, logDir, cfg.ProxyURL);
    release();
  }

  // The log bundle, uploaded unless the configuration turns uploads off; a failure does
  // not fail the run.
  if (cfg.Agent->DiagnosticUploadDisabled) {
    logging::Info("Log bundle upload disabled by the agent configuration");
    return core::Error();
  }
  BundleParams bundle;
  bundle.save.path = pathtext::AppendPath(logDir, BundleName(deps_.now()));
  bundle.save.upload = true;
  bundle.save.hostname = hostname_;
  bundle.save.user = username_;
  bundle.save.logDir = logDir;
  bundle.backendURL = cfg.ProxyURL;
  bundle.token = tokenText;
  bundle.tls = *tlsConfig_;
  bundle.retry = retry;
  auto saved = deps_.saveBundle(ctx, bundle);
  if (!saved.ok()) {
    logging::Error("Unable to upload logs to backend", {{"err", saved.error()}});
  } else {
    logging::Info("Successfully uploaded logs");
  }
  return core::Error();
}

}  // namespace app

#include "app/runner.h"

#include <cstdio>

#include "logging/log.h"
#include "pathtext/pathtext.h"
#include "platform/localtime.h"

namespace app {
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

// What the steps of one run hand on to each other. Ending it stops the pinger and waits
// for it (its stop ping), then closes the shared client's idle connections.
struct Runner::RunState {
  const ConfigCallback* onConfig = nullptr;
  std::string tokenText;
  std::function<std::string()> tokenFunc;
  std::string agentName;
  backend::RetryPolicy retry;
  // The policy of the request being made (the sequence's PolicyOf).
  backend::RetryPolicy requestRetry;
  // The start-up requests' client, kept for the three of them.
  std::optional<backend::Client> startup;
  backend::Info info;
  std::optional<backend::AgentConfig> agent;
  backend::Configuration cfg;
  // The client shared by the pinger and the scanner; it outlives the pinger.
  std::optional<backend::Client> client;
  std::unique_ptr<RunPinger> pinger;
  core::CancelFunc stopPinger;
  std::string logDir;

  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  ~RunState() {
    StopPinger();
    if (client) client->CloseIdleConnections();
  }
  FetchParams Fetch() const { return FetchParams{&*startup, agentName, tokenText, requestRetry}; }
  void StopPinger() {
    if (!pinger) return;
    stopPinger();
    pinger->Stopped().Wait();
  }
};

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

  RunState st;
  st.onConfig = &onConfig;
  st.tokenText = token->text;
  st.tokenFunc = [text = token->text] { return text; };
  st.agentName = username_ + "@" + hostname_;
  st.retry =
      deps_.retryPolicy ? deps_.retryPolicy(pacing_.retryBudget) : backend::RetryPolicy{.budget = pacing_.retryBudget};

  // The run's requests in the sequence's order; each request makes its own retries
  // under the same policy.
  RunSequence sequence(RunSequenceOptions{.policy = st.retry, .startSpread = pacing_.startSpread}, deps_.random);
  core::Error failure;
  RunAction next = sequence.Start();
  while (next.kind != RunAction::Kind::kDone) {
    if (next.kind == RunAction::Kind::kWait) {
      if (core::Error cut = LocalWork(ctx, st, next)) return cut;
      next = sequence.Resume();
      continue;
    }
    st.requestRetry = sequence.PolicyOf(next.request);
    core::Error err = Request(ctx, st, next.request);
    if (err && !failure && StepOf(next.request).failureEndsRun) failure = err;
    if (next.request == RunRequest::kOSProbes && st.cfg.Agent) {
      sequence.SetUploadDisabled(st.cfg.Agent->DiagnosticUploadDisabled);
    }
    next = sequence.OnOperationEnd(!err);
  }
  return next.status == 0 ? core::Error() : failure;
}

core::Error Runner::LocalWork(const core::Context& ctx, RunState& st, const RunAction& wait) {
  switch (wait.work) {
    case RunWait::kStartSpread: {
      // A fleet started at once spreads its first requests over the start-up spread.
      if (pacing_.startSpread <= core::Duration::zero()) return core::Error();
      logging::Info("Waiting before the first backend request", {{"wait", wait.wait}, {"spread", pacing_.startSpread}});
      return deps_.wait ? deps_.wait(ctx, wait.wait) : ctx.Sleep(wait.wait);
    }
    case RunWait::kDiagnostics: {
      // The diagnostics, limited to kDiagnosticsTimeout.
      auto [diagCtx, release] = core::Context::WithTimeout(ctx, kDiagnosticsTimeout);
      st.logDir = deps_.logDir();
      deps_.runChecks(diagCtx, st.logDir, st.cfg.ProxyURL);
      release();
      if (st.cfg.Agent && st.cfg.Agent->DiagnosticUploadDisabled) {
        logging::Info("Log bundle upload disabled by the agent configuration");
      }
      return core::Error();
    }
    case RunWait::kScan:   // the scanner's cycle scans and waits the report's delay itself
    case RunWait::kPause:  // each request pauses between its own attempts
    case RunWait::kNone: break;
  }
  return core::Error();
}

core::Error Runner::Request(const core::Context& ctx, RunState& st, RunRequest request) {
  switch (request) {
    case RunRequest::kInfo:
    case RunRequest::kAgentConfig:
    case RunRequest::kOSProbes: return FetchConfiguration(ctx, st, request);
    case RunRequest::kFirstPing: return FirstPing(ctx, st);
    case RunRequest::kReport: return ScanAndReport(ctx, st);
    case RunRequest::kBundle: return UploadBundle(ctx, st);
    case RunRequest::kStopPing: st.StopPinger(); return core::Error();
  }
  return core::Error();
}

core::Error Runner::FetchConfiguration(const core::Context& ctx, RunState& st, RunRequest request) {
  const auto failed = [](std::string_view what, const core::Error& err) {
    return core::Wrap("unable to retrieve configuration", core::Wrap(what, err));
  };
  if (request == RunRequest::kInfo) {
    st.startup.emplace(backend::StartupClientOptions(*tlsConfig_));
    auto info = deps_.getInfo(ctx, apiURL_, st.Fetch());
    if (!info.ok()) return failed(backend::kInfoFetchFailed, info.error());
    st.info = std::move(info).value();
    logging::Debug("Configuration information", {{"zuno", backend::String(st.info)}});
    return core::Error();
  }
  const std::string base = backend::BackendURL(st.info);
  if (request == RunRequest::kAgentConfig) {
    auto agent = deps_.getAgentConfig(ctx, base, st.Fetch());
    if (!agent.ok()) return failed(backend::kAgentConfigFetchFailed, agent.error());
    st.agent = std::move(agent).value();
    return core::Error();
  }
  auto probes = deps_.getOSProbes(ctx, base, st.Fetch());
  st.startup.reset();
  if (!probes.ok()) return failed(backend::kOSProbesFetchFailed, probes.error());
  logging::Debug("Configuration agent", {{"agent-config", st.agent ? st.agent->String() : std::string("<nil>")},
                                         {"os-probes", backend::String(*probes)}});

  // The configuration, with the command line's overrides applied.
  st.cfg = backend::NewConfiguration(st.info, std::move(st.agent), std::move(probes).value());
  if (!st.cfg.Agent) return core::Error::New("no agent configuration returned");
  if (st.cfg.ProxyURL.empty()) return core::Error::New("no proxy URL returned");
  if (*st.onConfig) (*st.onConfig)(st.cfg);
  logging::Info("Discovery configuration retrieved", {{"api", apiURL_},
                                                      {"organization", organization_},
                                                      {"proxy", st.cfg.ProxyURL},
                                                      {"scan-throttle", st.cfg.Agent->ScanThrottle}});
  return core::Error();
}

core::Error Runner::FirstPing(const core::Context& ctx, RunState& st) {
  // The pinger, stopped and waited for by the stop ping's step and on every path out.
  st.client.emplace(backend::ClientOptions{*tlsConfig_});
  const backend::AgentConfig agentConfig = *st.cfg.Agent;
  PingerParams pp{st.cfg.ProxyURL, username_, hostname_, st.tokenFunc, &*st.client,
                  [agentConfig] { return agentConfig; }, st.retry};
  st.pinger = deps_.newPinger(pp);
  if (!st.pinger) return core::Error::New("pinger stopped before authentication succeeded");
  auto [pingCtx, stopPinger] = core::Context::WithCancel(ctx);
  st.stopPinger = stopPinger;
  st.pinger->Start(pingCtx);

  // Wait for the first of: a published ping, the pinger's stop, the end of the run.
  logging::Info("Waiting for initial ping");
  {
    auto [waitCtx, endWait] = core::Context::WithCancel(ctx);
    core::DoneRegistration onStop = st.pinger->Stopped().OnDone(endWait);
    core::Error waited = st.pinger->WaitNotify(waitCtx);
    onStop.Reset();
    endWait();
    // The run's end wins over a publication made at the same time (the pinger's stop
    // publishes too).
    if (core::Error err = ctx.Err()) return err;
    if (waited) return core::Error::New("pinger stopped before authentication succeeded");
  }

  // The first ping proves that the backend accepts the token.
  std::optional<PingOutcome> first = st.pinger->Latest();
  if (!first) return core::Error::New("received empty ping notification");
  if (first->err) {
    // The run has failed: one stop ping, no retries, and the run ends.
    st.pinger->SendStopPingOnce();
    return core::Wrap("initial ping failed", first->err);
  }
  logging::Info("Initial ping successful", {{"status", first->status}});
  return core::Error();
}

core::Error Runner::ScanAndReport(const core::Context& ctx, RunState& st) {
  // One scan cycle, report included.
  scanner::ScannerOptions scan{.backendURL = st.cfg.ProxyURL,
                                .username = username_,
                                .tokenFunc = st.tokenFunc,
                                .client = &*st.client,
                                .defaultInterval = kScannerDefaultInterval,
                                .hostname = hostname_,
                                .machineID = machineID_,
                                .scanThrottle = ScanThrottle(st.cfg),
                                .reportRetry = st.retry};
  auto settings = scanner::ScanSettings{username_, std::make_shared<const backend::Configuration>(st.cfg)};
  logging::Info("Starting discovery scan");
  const auto started = std::chrono::steady_clock::now();
  if (core::Error err = deps_.scanOnce(ctx, std::move(scan), [settings] { return settings; })) {
    return core::Wrap("unable to run discovery scan", err);
  }
  logging::Info("Discovery scan completed successfully",
                {{"run-time", core::Duration(std::chrono::steady_clock::now() - started)}});
  return core::Error();
}

core::Error Runner::UploadBundle(const core::Context& ctx, RunState& st) {
  // A failed upload does not fail the run.
  const std::string& logDir = st.logDir;
  BundleParams bundle;
  bundle.save.path = pathtext::AppendPath(logDir, BundleName(deps_.now()));
  bundle.save.upload = true;
  bundle.save.hostname = hostname_;
  bundle.save.user = username_;
  bundle.save.logDir = logDir;
  bundle.backendURL = st.cfg.ProxyURL;
  bundle.token = st.tokenText;
  bundle.tls = *tlsConfig_;
  bundle.retry = st.retry;
  auto saved = deps_.saveBundle(ctx, bundle);
  if (!saved.ok()) {
    logging::Error("Unable to upload logs to backend", {{"err", saved.error()}});
    return saved.error();
  }
  logging::Info("Successfully uploaded logs");
  return core::Error();
}

}  // namespace app

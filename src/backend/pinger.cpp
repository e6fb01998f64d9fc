#include "backend/pinger.h"

#include <algorithm>
#include <random>

#include "backend/http_client.h"
#include "backend/protocol.h"
#include "core/build_info.h"
#include "jsonmodel/codec.h"
#include "logging/log.h"
#include "platform/host_info.h"

namespace backend {

namespace {
RetryHooks pingLogHooks() {
  RetryLog log;
  log.restored = "Communication with zuno restored";
  log.firstFailure = "Unable to communicate with zuno for ping. Retrying";
  return LogHooks(log);
}
}  // namespace

core::Duration PingJitter() {
  static const core::Duration jitter = [] {
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> dist(0, 59);
    return core::Duration(std::chrono::seconds(dist(gen)));
  }();
  return jitter;
}

std::string CurrentVersion() {
  const core::BuildInfo& b = core::Build();
  return b.version + " " + b.gitSha + " (" + platform::OSName() + "/" + platform::ArchName() + ")";
}

core::Duration GetInterval(const AgentConfigFunc& cfgFunc, core::Duration current) {
  auto cfg = cfgFunc();
  if (!cfg.ok()) {
    logging::Warn("Unable to get config; no change to interval", {{"interval", current}, {cfg.error()}});
    return current;
  }
  auto parsed = core::ParseDuration(cfg->PingInterval);
  if (!parsed.ok()) {
    logging::Warn("Unable to parse ping interval; no change to interval", {{"interval", current}, {parsed.error()}});
    return current;
  }
  return *parsed;
}

Pinger::Pinger(PingerOptions options)
    : agentStatus_(AgentStatusAlive), options_(std::move(options)), start_(jsonmodel::Instant::Now()) {
  // Not derived from the run context: only the end of the stop ping cancels it.
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  stopCtx_ = ctx;
  stopCancel_ = cancel;
}

Pinger::~Pinger() {
  if (loopCancel_) loopCancel_();
  if (loopThread_.joinable()) loopThread_.join();
  if (watcherThread_.joinable()) watcherThread_.join();
}

void Pinger::Start(const core::Context& ctx) {
  auto [loopCtx, cancel] = core::Context::WithCancel(ctx);
  loopCancel_ = cancel;
  loopThread_ = std::thread([this, loopCtx = loopCtx] { PingLoop(loopCtx); });
  if (options_.pauser != nullptr) {
    auto queue = options_.pauser->Subscribe();
    watcherThread_ = std::thread([this, loopCtx = loopCtx, queue] { PauseWatcher(loopCtx, queue); });
  }
}

PingInfo Pinger::PingAndReport(const core::Context& ctx) {
  std::lock_guard<std::mutex> lock(sendMu_);
  core::Error err = SendLocked(ctx, options_.retry);
  if (err) {
    logging::Error("Unable to send ping to backend", {{"status", agentStatus_}, {"msg", agentMessage_}, {err}});
  }
  return PingInfo{agentStatus_, "", err};
}

void Pinger::PingLoop(const core::Context& ctx) {
  core::Duration interval = GetInterval(options_.cfgFunc, timing_.initialInterval);
  for (;;) {
    outcome_.Set(PingAndReport(ctx));
    interval = GetInterval(options_.cfgFunc, interval);
    if (ctx.Sleep(interval + timing_.jitter)) break;
  }

  core::Error err;
  {
    std::lock_guard<std::mutex> lock(sendMu_);
    agentStatus_ = AgentStatusStopped;
    RetryRule rule = options_.retry;
    rule.policy.budget = std::min(rule.policy.budget, kStopPingBudget);
    if (stopPingOnce_) rule.maxAttempts = 1;
    err = SendLocked(stopCtx_, rule);
  }
  if (err) {
    logging::Error("Unable to send stop ping to backend", {{err}});
  } else {
    logging::Info("Sent stop ping to backend");
  }
  outcome_.Set(PingInfo{AgentStatusStopped, "", err});
  stopCancel_();
}

void Pinger::PauseWatcher(const core::Context& ctx, std::shared_ptr<PauseQueue> queue) {
  while (!queue->WaitNotify(ctx)) {
    outcome_.Set(PingAndReport(ctx));
  }
}

core::Error Pinger::Send(const core::Context& ctx) {
  std::lock_guard<std::mutex> lock(sendMu_);
  return SendLocked(ctx, options_.retry);
}

core::Error Pinger::SendLocked(const core::Context& ctx, const RetryRule& rule) {
  if (options_.pauser != nullptr) {
    const bool paused = options_.pauser->Get();
    if (agentStatus_ == AgentStatusAlive && paused) {
      agentStatus_ = AgentStatusPaused;
    } else if (agentStatus_ == AgentStatusPaused && !paused) {
      agentStatus_ = AgentStatusAlive;
      agentMessage_.clear();
    }
  }
  logging::Debug("Sending ping", {{"status", agentStatus_}, {"msg", agentMessage_}});

  Agent agent = NewAgent();
  agent.Principal = NewPrincipal();
  agent.Hostname = options_.hostname;
  agent.CurrentVersion = CurrentVersion();
  agent.Start = start_;
  agent.Ping = jsonmodel::Instant::Now();
  agent.Status = agentStatus_;
  agent.StatusMessage = agentMessage_;
  if (auto cfg = options_.cfgFunc(); cfg.ok()) {
    agent.ManagedCAState = !cfg->ManagedCADisabled;
    agent.SystemProxyManagementState = !cfg->SystemProxyManagementDisabled;
    AgentConfig copy = *cfg;
    // The proxy credentials and headers never leave the machine.
    copy.ScanInstalledApps.SetNull();
    copy.TunnelProxyAuth.reset();
    copy.TunnelProxyHeaders.SetNull();
    agent.AgentConfig = std::move(copy);
  }
  auto body = jsonmodel::Encode(jsonmodel::kContentTypeJSON, agent);
  if (!body.ok()) return core::Wrap("unable to encode agent", body.error());

  Call call;
  call.method = "POST";
  call.url = options_.baseURL + std::string(kAgentPingPath);
  call.discoveryUser = options_.username;
  call.body = std::move(*body);
  RetryOutcome outcome = Retry(
      ctx, rule,
      [&](int, const core::Context& attemptCtx) -> AttemptResult {
        call.token = options_.tokenFunc();
        return Exchange(attemptCtx, *options_.client, call, {204}, 204);
      },
      pingLogHooks());
  return outcome.ok ? core::Error() : outcome.Last();
}

std::unique_ptr<Pinger> NewPinger(PingerOptions options) { return std::make_unique<Pinger>(std::move(options)); }

}  // namespace backend

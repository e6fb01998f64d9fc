#include "scanner/internal/cycle.h"

#include <exception>

#include "backend/config.h"
#include "backend/records.h"
#include "redact/redact.h"
#include "core/strings.h"
#include "logging/log.h"
#include "platform/host_info.h"
#include "scanner/internal/apps.h"
#include "scanner/internal/processes.h"
#include "scanner/internal/report.h"
#include "scanner/internal/wsl_registry.h"

namespace scanner {

namespace {

constexpr char kLookupPanic[] = "scanner lookup hit a panic; please check logs";

// The text of the exception being handled, as a fault value is shown.
core::Error CurrentFault() {
  try {
    throw;
  } catch (const std::exception& e) {
    return core::Error::New(core::RedactText(e.what()));
  } catch (...) {
    return core::Error::New("unknown exception");
  }
}

core::Duration ParseOr(const std::string& text, core::Duration fallback) {
  auto d = core::ParseDuration(text);
  return d.ok() ? *d : fallback;
}

}  // namespace

Cycle::Cycle(ScanState& s, CycleOptions options) : s_(s), options_(std::move(options)) {}

Cycle::~Cycle() {
  if (cancel_) cancel_();
  if (group_) (void)group_->Wait();
}

core::Error Cycle::Start(const core::Context& ctx, ConfigSource source, SendFailureFunc onSendFailure,
                         CycleMode mode) {
  const bool once = mode == CycleMode::kOnce;
  source_ = std::move(source);
  onSendFailure_ = std::move(onSendFailure);

  ScanSettings settings = source_ ? source_() : ScanSettings{};
  core::Duration scanInterval{0};
  core::Duration reportInterval{0};
  if (settings.config && settings.config->Agent) {
    scanInterval = ParseOr(settings.config->Agent->ScanInterval, s_.defaultInterval);
    reportInterval = ParseOr(settings.config->Agent->ScanReportInterval, 4 * s_.defaultInterval);
  }

  // The loops end with `ctx` (or the Cycle), never because the other loop failed.
  auto [loopCtx, cancel] = core::Context::WithCancel(ctx);
  cancel_ = cancel;
  group_ = std::make_unique<core::TaskGroup>(loopCtx);
  group_->Go([this, loopCtx = loopCtx, settings, scanInterval, once](const core::Context&) {
    return LookupLoop(loopCtx, settings, scanInterval, once);
  });
  group_->Go([this, loopCtx = loopCtx, reportInterval, once](const core::Context&) {
    return ReportLoop(loopCtx, reportInterval, once);
  });
  if (!once) return core::Error();

  core::Error err = group_->Wait();
  if (core::Error ctxErr = ctx.Err()) return ctxErr;
  return err;
}

core::Error Cycle::Wait() { return group_ ? group_->Wait() : core::Error(); }

void Cycle::MarkFirstPassLocked() {
  std::lock_guard<std::mutex> lock(latchMu_);
  firstPassLocked_ = true;
  latchCv_.notify_all();
}

std::set<std::string> Cycle::LookupPass(const core::Context& ctx, const std::string& user,
                                        const std::vector<backend::OSProbe>& probes,
                                        const std::set<std::string>& logged) {
  std::unique_lock<std::mutex> lock(s_.mu);
  MarkFirstPassLocked();
  s_.skipOSMethods = !CheckWSL(ctx, options_.wsl).running;

  std::vector<std::string> processNames;
  std::vector<backend::OSProbe> appProbes;
  for (const backend::OSProbe& probe : probes) {
    if (probe.Type == backend::OSProbeTypeProcess) {
      processNames.insert(processNames.end(), probe.Aliases.begin(), probe.Aliases.end());
    } else {
      appProbes.push_back(probe);
    }
  }

  if (core::Error err = FindRunningProcesses(s_, ctx, processNames, user)) {
    logging::Error("Unable to find running processes", {{"username", user}, {err}});
  }
  // Each lookup that failed costs only itself; a failure the previous pass logged
  // already is not logged again, so a lasting fault gives one record per run of passes.
  std::set<std::string> failed;
  for (const LookupFailure& f : FindInfoForApplications(s_, ctx, appProbes)) {
    const std::string text = f.user + "\n" + f.err.Text();
    if (!failed.insert(text).second || logged.count(text)) continue;
    if (f.user.empty()) {
      logging::Error("Unable to find application information", {{"username", user}, {f.err}});
    } else {
      logging::Error("Unable to find application information", {{"username", user}, {"profile", f.user}, {f.err}});
    }
  }
  return failed;
}

void Cycle::LookupOnce(const core::Context& ctx, const std::string& user, const std::vector<backend::OSProbe>& probes) {
  (void)LookupPass(ctx, core::ToLower(user), probes, {});
}

core::Error Cycle::LookupLoop(const core::Context& ctx, ScanSettings settings, core::Duration interval, bool once) {
  struct LatchOnExit {
    Cycle* c;
    ~LatchOnExit() { c->MarkFirstPassLocked(); }
  } latchOnExit{this};
  try {
    std::set<std::string> lastFailures;
    for (;;) {
      if (settings.username.empty()) {
        logging::Debug("Waiting for username");
      } else {
        static const std::vector<backend::OSProbe> kNoProbes;
        const auto& probes = settings.config ? settings.config->OSProbes : kNoProbes;
        lastFailures = LookupPass(ctx, core::ToLower(settings.username), probes, lastFailures);
      }
      if (once) return core::Error();
      if (settings.config && settings.config->Agent) {
        interval = ParseOr(settings.config->Agent->ScanInterval, s_.defaultInterval);
      }
      if (ctx.Sleep(interval)) return core::Error();
      settings = source_();
    }
  } catch (...) {
    logging::Error("Scanner lookup panic", {{"error", CurrentFault()}, {"stacktrace", platform::StackTrace()}});
    return core::Error::New(kLookupPanic);
  }
}

Cycle::Tick Cycle::ReportTick(const core::Context& ctx, const std::string& user) {
  std::unique_lock<std::mutex> lock(s_.mu);
  std::optional<backend::AgentDiscovery> report = BuildReport(s_, user);
  if (!report) {
    lock.unlock();
    logging::Info("No matches found during scan report", {{"username", user}});
    return {true, core::Error()};
  }
  const backend::RetryRule rule = options_.sendRetry ? *options_.sendRetry : backend::DiscoveryRetryRule(s_.reportRetry);
  if (core::Error err = SendAgentDiscovery(s_, ctx, *report, rule)) {
    logging::Error("Unable to send agent discovery to backend", {{"username", user}, {err}});
    if (onSendFailure_) onSendFailure_(err);
    return {false, err};
  }
  RemoveUserEntries(s_, user);
  return {true, core::Error()};
}

core::Error Cycle::ReportLoop(const core::Context& ctx, core::Duration interval, bool once) {
  try {
    if (ctx.Sleep(options_.reportJitter)) return core::Error();
    {
      std::unique_lock<std::mutex> lock(latchMu_);
      if (ctx.WaitFor(lock, latchCv_, [this] { return firstPassLocked_; })) return core::Error();
    }
    for (;;) {
      ScanSettings settings = source_();
      while (settings.username.empty()) {
        logging::Debug("Waiting for username");
        if (ctx.Sleep(options_.reportJitter)) return core::Error();
        settings = source_();
      }
      const Tick tick = ReportTick(ctx, core::ToLower(settings.username));
      if (once && tick.done) return core::Error();
      // A single run does not wait for the next interval: its post was retried for as
      // long as the policy allows, and a report still not sent fails the cycle.
      if (once && !ctx.Err()) return tick.err;
      if (settings.config && settings.config->Agent) {
        interval = ParseOr(settings.config->Agent->ScanReportInterval, 4 * s_.defaultInterval);
      }
      if (ctx.Sleep(interval + options_.reportJitter)) return core::Error();
    }
  } catch (...) {
    logging::Error("Scanner report panic", {{"error", CurrentFault()}, {"stacktrace", platform::StackTrace()}});
    return core::Error();
  }
}

}  // namespace scanner

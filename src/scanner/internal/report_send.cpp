#include "scanner/internal/report_send.h"

#include "backend/http_client.h"
#include "backend/protocol.h"
#include "backend/records.h"
#include "core/shortened_wait.h"
#include "platform/environment.h"
#include "jsonmodel/codec.h"
#include "logging/log.h"
#include "scanner/internal/state.h"

namespace scanner {

namespace {

backend::AttemptResult SendAttempt(const ScanState& s, const core::Context& ctx, const backend::AgentDiscovery& report) {
  auto body = jsonmodel::Encode(jsonmodel::kContentTypeJSON, report);
  if (!body.ok()) {
    return {core::Wrap("unable to encode agentDiscovery", body.error()), backend::AttemptClass::kFinal, std::nullopt};
  }
  backend::Call call;
  call.method = "POST";
  call.url = backend::TrimmedURL(s.baseURL, backend::kAgentDiscoveryPath);
  call.token = s.tokenFunc ? s.tokenFunc() : std::string();
  call.discoveryUser = s.username + "@" + s.hostname;
  call.body = std::move(*body);
  call.timeout = platform::ShortenedWaitFromEnv(core::kAttemptTimeoutEnv, kDiscoveryAttemptTimeout);
  if (s.client == nullptr) {
    return {core::Wrap("unable to send request", core::Error::New("no HTTP client")), backend::AttemptClass::kFinal,
            std::nullopt};
  }
  return backend::Exchange(ctx, *s.client, call, {200, 204}, 200);
}

}  // namespace

core::Error Send(const ScanState& s, const core::Context& ctx, const backend::AgentDiscovery& report) {
  return SendAttempt(s, ctx, report).err;
}

core::Error SendAgentDiscovery(const ScanState& s, const core::Context& ctx, const backend::AgentDiscovery& report,
                               const backend::RetryRule& rule) {
  backend::RetryHooks hooks;
  hooks.onFailure = [](int attempt, const core::Error& err, std::optional<core::Duration> pause) {
    core::Error wrapped = core::Wrap("unable to send the agent discovery to backend", err);
    if (pause) {
      logging::Warn("Retry attempt failed", {{"error", wrapped}, {"attempt", attempt}, {"pause", *pause}});
    } else {
      logging::Warn("Retry attempt failed", {{"error", wrapped}, {"attempt", attempt}});
    }
    return wrapped;
  };
  hooks.onSuccess = [&report](int, core::Duration) {
    logging::Debug("Successfully sent agent discovery", {{"username", report.Username}});
  };
  hooks.onGiveUp = [&s](int attempts, backend::StopReason reason, core::Duration elapsed, const core::Error& err) {
    backend::LogGiveUp(backend::TrimmedURL(s.baseURL, backend::kAgentDiscoveryPath), attempts, reason, elapsed, err);
  };
  backend::RetryOutcome outcome = backend::Retry(
      ctx, rule,
      [&](int, const core::Context& attemptCtx) { return SendAttempt(s, attemptCtx, report); }, hooks);
  return outcome.ok ? core::Error() : outcome.Last();
}

}  // namespace scanner

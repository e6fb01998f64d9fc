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

core::Error Send(const ScanState& s, const core::Context& ctx, const backend::AgentDiscovery& report) {
  auto body = jsonmodel::Encode(jsonmodel::kContentTypeJSON, report);
  if (!body.ok()) return core::Wrap("unable to encode agentDiscovery", body.error());

  backend::Call call;
  call.method = "POST";
  call.url = backend::TrimmedURL(s.baseURL, backend::kAgentDiscoveryPath);
  call.token = s.tokenFunc ? s.tokenFunc() : std::string();
  call.discoveryUser = s.username + "@" + s.hostname;
  call.body = std::move(*body);
  call.timeout = platform::ShortenedWaitFromEnv(core::kAttemptTimeoutEnv, kDiscoveryAttemptTimeout);
  if (s.client == nullptr) return core::Wrap("unable to send request", core::Error::New("no HTTP client"));
  auto res = backend::SendCall(ctx, *s.client, call);
  if (!res.ok()) return res.error();
  return backend::CheckStatus(*res, {200, 204}, 200);
}

core::Error SendAgentDiscovery(const ScanState& s, const core::Context& ctx, const backend::AgentDiscovery& report,
                               core::Duration pause) {
  backend::RetryRule rule = backend::DiscoveryRetryRule();
  rule.attempts = kDiscoveryAttempts;
  rule.pause = pause;
  backend::RetryHooks hooks;
  hooks.onFailure = [](int attempt, const core::Error& err) {
    core::Error wrapped = core::Wrap("unable to send the agent discovery to backend", err);
    logging::Warn("Retry attempt failed", {{"error", wrapped}, {"attempt", attempt}});
    return wrapped;
  };
  hooks.onSuccess = [&report](int, core::Duration) {
    logging::Debug("Successfully sent agent discovery", {{"username", report.Username}});
  };
  backend::RetryOutcome outcome = backend::Retry(
      ctx, rule, [&](int) { return Send(s, ctx, report); }, hooks);
  return outcome.ok ? core::Error() : outcome.Last();
}

}  // namespace scanner

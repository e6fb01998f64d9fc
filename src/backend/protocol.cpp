#include "backend/protocol.h"

#include <algorithm>

#include "backend/read.h"
#include "core/shortened_wait.h"
#include "platform/environment.h"
#include "core/strings.h"
#include "jsonmodel/json.h"
#include "logging/log.h"

namespace backend {
namespace {

// Bounds the deadline of a budget so that it stays within the clock's range.
constexpr core::Duration kLongestBudget = std::chrono::hours(24 * 365);

}  // namespace

core::Duration AttemptTimeout() { return platform::ShortenedWaitFromEnv(core::kAttemptTimeoutEnv, kAttemptTimeout); }

std::string TrimmedURL(std::string_view base, std::string_view path) {
  if (core::HasSuffix(base, "/")) base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

core::Result<Response> SendCall(const core::Context& ctx, const Client& client, const Call& call) {
  auto req = NewRequest(call.method, call.url, call.body);
  if (!req.ok()) return core::Wrap("unable to build request", req.error());
  if (call.discoveryUser) req->SetHeader("Content-Type", "application/json");
  req->SetHeader("Authorization", "Bearer " + call.token);
  if (call.discoveryUser) req->SetHeader(std::string(kDiscoveryUserHeader), *call.discoveryUser);
  // Duration::max(): no time limit of its own.
  if (call.timeout == core::Duration::max()) {
    auto res = client.Do(ctx, req.value());
    if (!res.ok()) return core::Wrap("unable to send request", res.error());
    return res;
  }
  auto [attempt_ctx, cancel] = core::Context::WithTimeout(ctx, call.timeout);
  auto res = client.Do(attempt_ctx, req.value());
  cancel();
  if (!res.ok()) return core::Wrap("unable to send request", res.error());
  return res;
}

core::Error CheckStatus(const Response& res, std::initializer_list<int> success, int named, Refusal refusal) {
  if (res.status == 403 || res.status == 401) {
    const core::Error& sentinel = res.status == 403 ? core::ErrForbidden() : core::ErrUnauthorized();
    if (refusal == Refusal::kBareSentinel) return sentinel;
    return core::Error::WithCause(sentinel.Text() + ": " + res.body, sentinel);
  }
  for (int ok : success) {
    if (res.status == ok) return {};
  }
  return core::Error::New("invalid status code. must be " + std::to_string(named) + ", got " +
                      std::to_string(res.status) + ": " + res.body);
}

bool IsRefusal(const core::Error& err) { return err.Is(core::ErrForbidden()) || err.Is(core::ErrUnauthorized()); }

Exchanged Exchange(const core::Context& ctx, const Client& client, const Call& call, std::initializer_list<int> success,
                   int named, Refusal refusal) {
  Exchanged out;
  auto req = NewRequest(call.method, call.url, call.body);
  if (!req.ok()) {
    out.err = core::Wrap("unable to build request", req.error());
    out.outcome = AttemptClass::kFinal;
    return out;
  }
  auto res = SendCall(ctx, client, call);
  if (!res.ok()) {
    out.err = res.error();
    out.outcome = AttemptClass::kRetryable;
    return out;
  }
  out.err = CheckStatus(*res, success, named, refusal);
  out.outcome = out.err ? ClassifyStatus(res->status, {}) : AttemptClass::kSuccess;
  if (out.outcome == AttemptClass::kRetryable && !res->retryAfter.empty()) {
    out.retryAfter = ParseRetryAfter(res->retryAfter, std::chrono::system_clock::now());
    if (!out.retryAfter) logging::Debug("Ignoring unusable Retry-After", {{"value", res->retryAfter.substr(0, 80)}});
  }
  out.response = std::move(res.value());
  return out;
}

RetryPolicy RunRetryPolicy(core::Duration budget) {
  RetryPolicy p;
  p.base = platform::ShortenedWaitFromEnv(core::kRetryPauseEnv, kRetryBase);
  p.cap = platform::ShortenedWaitFromEnv(core::kRetryPauseEnv, kRetryCap);
  p.budget = budget;
  return p;
}

RetryRule FetchRetryRule(RetryPolicy policy) {
  RetryRule r;
  r.policy = policy;
  r.checkCancelBeforeAttempt = true;
  return r;
}

RetryRule DiscoveryRetryRule(RetryPolicy policy) {
  RetryRule r;
  r.policy = policy;
  r.cancelledAttemptSucceeds = true;
  return r;
}

RetryRule PingRetryRule(RetryPolicy policy) {
  RetryRule r;
  r.policy = policy;
  return r;
}

void LogGiveUp(const std::string& url, int attempts, StopReason reason, core::Duration elapsed,
               const core::Error& err) {
  const std::string why(StopReasonText(reason));
  if (url.empty()) {
    logging::Warn("Giving up on backend request",
                  {{"reason", why}, {"attempts", attempts}, {"elapsed", elapsed}, {"err", err}});
  } else {
    logging::Warn("Giving up on backend request",
                  {{"reason", why}, {"attempts", attempts}, {"elapsed", elapsed}, {"url", url}, {"err", err}});
  }
}

RetryHooks LogHooks(RetryLog log) {
  RetryHooks hooks;
  hooks.onFailure = [log](int attempt, const core::Error& err, std::optional<core::Duration> pause) {
    if (!log.everyFailure.empty()) {
      if (!pause) {
        if (log.url.empty()) logging::Debug(log.everyFailure, {{"err", err}});
        else logging::Debug(log.everyFailure, {{"url", log.url}, {"err", err}});
      } else if (log.url.empty()) {
        logging::Debug(log.everyFailure, {{"err", err}, {"pause", *pause}});
      } else {
        logging::Debug(log.everyFailure, {{"url", log.url}, {"err", err}, {"pause", *pause}});
      }
    }
    if (attempt == 1 && pause && !log.firstFailure.empty()) {
      if (log.url.empty()) logging::Warn(log.firstFailure, {{"err", err}, {"pause", *pause}});
      else logging::Warn(log.firstFailure, {{"url", log.url}, {"err", err}, {"pause", *pause}});
    }
    return err;
  };
  hooks.onSuccess = [log](int attempt, core::Duration outage) {
    if (attempt > 1 && !log.restored.empty()) logging::Info(log.restored, {{"outage", outage}});
  };
  hooks.onGiveUp = [url = log.url](int attempts, StopReason reason, core::Duration elapsed, const core::Error& err) {
    LogGiveUp(url, attempts, reason, elapsed, err);
  };
  return hooks;
}

RetryOutcome Retry(const core::Context& ctx, const RetryRule& rule,
                   const std::function<AttemptResult(int, const core::Context&)>& attempt, const RetryHooks& hooks) {
  RetryOutcome out;
  const auto now = [&rule] { return rule.now ? rule.now() : core::Clock::now(); };
  const RandomSource random = rule.random ? rule.random : SystemRandomSource();
  const auto start = now();
  // No attempt outlives the budget.
  auto [attemptCtx, release] =
      core::Context::WithTimeout(ctx, std::clamp(rule.policy.budget, core::Duration::zero(), kLongestBudget));
  for (int n = 1;; ++n) {
    if (rule.checkCancelBeforeAttempt) {
      if (core::Error err = ctx.Err()) {
        out.errors.push_back(err);
        break;
      }
    }
    AttemptResult res = attempt(n, attemptCtx);
    if (res.outcome == AttemptClass::kSuccess && !res.err) {
      if (hooks.onSuccess) hooks.onSuccess(n, now() - start);
      out.ok = true;
      out.errors.clear();
      break;
    }
    const core::Error& err = res.err ? res.err : core::Error::New("attempt failed");
    if (rule.cancelledAttemptSucceeds && err.Is(core::ErrCanceled()) && ctx.Err().Is(core::ErrCanceled())) {
      // A cancelled attempt that counts as success is not logged as one.
      out.ok = true;
      out.errors.clear();
      break;
    }
    if (IsRefusal(err)) res.outcome = AttemptClass::kFinal;
    FailedAttempt failed{n, res.outcome, res.retryAfter, now() - start};
    RetryDecision next = Decide(rule.policy, failed, random);
    if (next.retry && rule.maxAttempts > 0 && n >= rule.maxAttempts) next = RetryDecision{};
    if (!next.retry) {
      if (IsRefusal(err)) out.errors.clear();
      out.errors.push_back(hooks.onFailure && !IsRefusal(err) ? hooks.onFailure(n, err, std::nullopt) : err);
      out.stop = next.stop;
      if (next.stop != StopReason::kNone && hooks.onGiveUp) hooks.onGiveUp(n, next.stop, failed.elapsed, err);
      break;
    }
    out.errors.push_back(hooks.onFailure ? hooks.onFailure(n, err, next.pause) : err);
    // A cancelled context ends the wait, and the loop, at once.
    const core::Error cut = rule.wait ? rule.wait(ctx, next.pause) : ctx.Sleep(next.pause);
    if (cut || ctx.Err()) {
      if (rule.checkCancelBeforeAttempt) out.errors.push_back(cut ? cut : ctx.Err());
      break;
    }
    // A pause that ran to the end of the budget leaves no time for another attempt.
    if (const core::Duration elapsed = now() - start; elapsed >= rule.policy.budget) {
      out.stop = StopReason::kBudgetSpent;
      if (hooks.onGiveUp) hooks.onGiveUp(n, out.stop, elapsed, err);
      break;
    }
  }
  release();
  return out;
}

namespace {

Attempted<std::optional<AgentConfig>> GetConfigAttempt(const core::Context& ctx, const std::string& discoveryUser,
                                                       const std::string& baseURL, const std::string& token,
                                                       const Client& client) {
  Call call{"GET", TrimmedURL(baseURL, kAgentConfigPath), token, discoveryUser, "", AttemptTimeout()};
  Exchanged ex = Exchange(ctx, client, call, {200}, 200);
  if (ex.err) return {ex};
  auto first = jsonmodel::ParseFirst(ex.response.body);
  if (first.ok() && first->is_null()) return {};
  AgentConfig cfg = NewAgentConfig();
  if (core::Error err = ReadResponse(ex.response.body, &cfg)) {
    return {AttemptResult{core::Wrap("unable to decode config", err), AttemptClass::kFinal, std::nullopt}};
  }
  return {AttemptResult{}, std::optional<AgentConfig>(std::move(cfg))};
}

Attempted<OSProbesList> GetOSProbesAttempt(const core::Context& ctx, const std::string& discoveryUser,
                                           const std::string& baseURL, const std::string& token,
                                           const Client& client) {
  Call call{"GET", TrimmedURL(baseURL, kOSProbesPath), token, discoveryUser, "", AttemptTimeout()};
  Exchanged ex = Exchange(ctx, client, call, {200}, 200);
  if (ex.err) return {ex};
  OSProbesList probes;
  if (core::Error err = ReadResponse(ex.response.body, &probes)) {
    return {AttemptResult{core::Wrap("unable to decode OS probes", err), AttemptClass::kFinal, std::nullopt}};
  }
  return {AttemptResult{}, std::move(probes)};
}

RetryLog FetchLog(const std::string& baseURL) {
  return RetryLog{"Communication with ZUNO restored", "Unable to communicate with backend. Retrying",
                  "Unable to contact backend api", baseURL};
}

}  // namespace

core::Result<std::optional<AgentConfig>> GetConfigOnce(const core::Context& ctx, const std::string& discoveryUser,
                                                       const std::string& baseURL, const std::string& token,
                                                       const Client& client) {
  auto a = GetConfigAttempt(ctx, discoveryUser, baseURL, token, client);
  if (a.result.err) return a.result.err;
  return std::move(a.value);
}

core::Result<OSProbesList> GetOSProbesOnce(const core::Context& ctx, const std::string& discoveryUser,
                                           const std::string& baseURL, const std::string& token,
                                           const Client& client) {
  auto a = GetOSProbesAttempt(ctx, discoveryUser, baseURL, token, client);
  if (a.result.err) return a.result.err;
  return std::move(a.value);
}

Fetched<std::optional<AgentConfig>> GetConfig(const core::Context& ctx, const std::string& discoveryUser,
                                              const std::string& baseURL, const std::string& token,
                                              const Client& client, const RetryRule& rule) {
  return FetchWithRetry<std::optional<AgentConfig>>(
      ctx, rule, LogHooks(FetchLog(baseURL)),
      [&](const core::Context& attemptCtx) { return GetConfigAttempt(attemptCtx, discoveryUser, baseURL, token, client); });
}

Fetched<OSProbesList> GetOSProbes(const core::Context& ctx, const std::string& discoveryUser,
                                  const std::string& baseURL, const std::string& token, const Client& client,
                                  const RetryRule& rule) {
  return FetchWithRetry<OSProbesList>(
      ctx, rule, LogHooks(FetchLog(baseURL)),
      [&](const core::Context& attemptCtx) { return GetOSProbesAttempt(attemptCtx, discoveryUser, baseURL, token, client); });
}

}  // namespace backend

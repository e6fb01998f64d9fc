#include "backend/protocol.h"

#include "backend/read.h"
#include "core/shortened_wait.h"
#include "platform/environment.h"
#include "core/strings.h"
#include "jsonmodel/json.h"
#include "logging/log.h"

namespace backend {

core::Duration AttemptTimeout() { return platform::ShortenedWaitFromEnv(core::kAttemptTimeoutEnv, kAttemptTimeout); }

core::Duration RetryPause() { return platform::ShortenedWaitFromEnv(core::kRetryPauseEnv, kRetryPause); }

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

RetryRule FetchRetryRule() {
  RetryRule r;
  r.checkCancelBeforeAttempt = true;
  return r;
}

RetryRule DiscoveryRetryRule() {
  RetryRule r;
  r.pausedAttempts = 2;
  r.cancelledAttemptSucceeds = true;
  r.cancelledPauseEnds = true;
  return r;
}

RetryRule PingRetryRule() { return RetryRule{}; }

RetryHooks LogHooks(RetryLog log) {
  RetryHooks hooks;
  hooks.onFailure = [log](int attempt, const core::Error& err) {
    if (!log.everyFailure.empty()) {
      if (log.url.empty()) logging::Debug(log.everyFailure, {{"err", err}});
      else logging::Debug(log.everyFailure, {{"url", log.url}, {"err", err}});
    }
    if (attempt == 1 && !log.firstFailure.empty()) {
      if (log.url.empty()) logging::Warn(log.firstFailure, {{"err", err}});
      else logging::Warn(log.firstFailure, {{"url", log.url}, {"err", err}});
    }
    return err;
  };
  hooks.onSuccess = [log](int attempt, core::Duration outage) {
    if (attempt > 1 && !log.restored.empty()) logging::Info(log.restored, {{"outage", outage}});
  };
  return hooks;
}

RetryOutcome Retry(const core::Context& ctx, const RetryRule& rule, const std::function<core::Error(int)>& attempt,
                   const RetryHooks& hooks) {
  RetryOutcome out;
  const auto start = core::Clock::now();
  for (int n = 1; n <= rule.attempts; ++n) {
    if (rule.checkCancelBeforeAttempt) {
      if (core::Error err = ctx.Err()) {
        out.errors.push_back(err);
        return out;
      }
    }
    core::Error err = attempt(n);
    if (!err || (rule.cancelledAttemptSucceeds && err.Is(core::ErrCanceled()) && ctx.Err().Is(core::ErrCanceled()))) {
      // A cancelled attempt that counts as success is not logged as one.
      if (!err && hooks.onSuccess) hooks.onSuccess(n, core::Clock::now() - start);
      out.ok = true;
      out.errors.clear();
      return out;
    }
    if (IsRefusal(err)) {
      out.errors = {err};
      return out;
    }
    out.errors.push_back(hooks.onFailure ? hooks.onFailure(n, err) : err);
    if (n <= rule.pausedAttempts) {
      const core::Error cut = rule.wait ? rule.wait(ctx, rule.pause) : ctx.Sleep(rule.pause);
      if (cut && rule.cancelledPauseEnds) return out;
    }
  }
  return out;
}

core::Result<std::optional<AgentConfig>> GetConfigOnce(const core::Context& ctx, const std::string& discoveryUser,
                                                       const std::string& baseURL, const std::string& token,
                                                       const Client& client) {
  Call call{"GET", TrimmedURL(baseURL, kAgentConfigPath), token, discoveryUser, "", AttemptTimeout()};
  auto res = SendCall(ctx, client, call);
  if (!res.ok()) return res.error();
  if (core::Error err = CheckStatus(res.value(), {200}, 200)) return err;
  auto first = jsonmodel::ParseFirst(res->body);
  if (first.ok() && first->is_null()) return std::optional<AgentConfig>();
  AgentConfig cfg = NewAgentConfig();
  if (core::Error err = ReadResponse(res->body, &cfg)) return core::Wrap("unable to decode config", err);
  return std::optional<AgentConfig>(std::move(cfg));
}

core::Result<OSProbesList> GetOSProbesOnce(const core::Context& ctx, const std::string& discoveryUser,
                                           const std::string& baseURL, const std::string& token,
                                           const Client& client) {
  Call call{"GET", TrimmedURL(baseURL, kOSProbesPath), token, discoveryUser, "", AttemptTimeout()};
  auto res = SendCall(ctx, client, call);
  if (!res.ok()) return res.error();
  if (core::Error err = CheckStatus(res.value(), {200}, 200)) return err;
  OSProbesList probes;
  if (core::Error err = ReadResponse(res->body, &probes)) return core::Wrap("unable to decode OS probes", err);
  return probes;
}

namespace {

RetryLog FetchLog(const std::string& baseURL) {
  return RetryLog{"Communication with ZUNO restored", "Unable to communicate with backend. Retrying",
                  "Unable to contact backend api", baseURL};
}

template <typename T, typename Once>
Fetched<T> FetchWithRetry(const core::Context& ctx, const RetryRule& rule, const std::string& baseURL, Once once) {
  Fetched<T> out;
  RetryOutcome outcome = Retry(
      ctx, rule,
      [&](int) {
        auto r = once();
        if (!r.ok()) return r.error();
        out.value = std::move(r.value());
        return core::Error();
      },
      LogHooks(FetchLog(baseURL)));
  if (!outcome.ok) {
    out.value = T{};
    out.errors = std::move(outcome.errors);
  }
  return out;
}

}  // namespace

Fetched<std::optional<AgentConfig>> GetConfig(const core::Context& ctx, const std::string& discoveryUser,
                                              const std::string& baseURL, const std::string& token,
                                              const Client& client, const RetryRule& rule) {
  return FetchWithRetry<std::optional<AgentConfig>>(
      ctx, rule, baseURL, [&] { return GetConfigOnce(ctx, discoveryUser, baseURL, token, client); });
}

Fetched<OSProbesList> GetOSProbes(const core::Context& ctx, const std::string& discoveryUser,
                                  const std::string& baseURL, const std::string& token, const Client& client,
                                  const RetryRule& rule) {
  return FetchWithRetry<OSProbesList>(ctx, rule, baseURL,
                                      [&] { return GetOSProbesOnce(ctx, discoveryUser, baseURL, token, client); });
}

}  // namespace backend

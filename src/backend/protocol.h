// The backend's HTTP protocol: the request shape shared by every endpoint (bearer
// token, content type, discovery-user header, per-attempt deadline), the status rules
// and their error texts, the retry loop that carries out the retry policy with its
// per-operation variants, and the two configuration fetches made at the start of a run.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http_client.h"
#include "backend/records.h"
#include "backend/retry_policy.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace backend {

inline constexpr std::string_view kInfoPath = "/.well-known/quorvel/my-zuno.json";
inline constexpr std::string_view kAgentConfigPath = "/_quorvel/agentconfig";
inline constexpr std::string_view kOSProbesPath = "/_quorvel/osprobes";
inline constexpr std::string_view kAgentDiscoveryPath = "/_quorvel/agentdiscovery";
inline constexpr std::string_view kAgentPingPath = "/_quorvel/agentping";
inline constexpr std::string_view kLogBundlePath = "/_quorvel/logbundle";

inline constexpr std::string_view kDiscoveryUserHeader = "X-Quorvel-Discovery-User";

// Per-attempt time limit of every backend request but the log bundle's.
inline constexpr core::Duration kAttemptTimeout = std::chrono::seconds(15);

// kAttemptTimeout, or the shorter limit a test sets in TAVENRICK_TEST_ATTEMPT_TIMEOUT.
core::Duration AttemptTimeout();
// The run's retry policy with `budget`: kRetryBase and kRetryCap, both shortened to the
// pause a test sets in TAVENRICK_TEST_RETRY_PAUSE. Reads the environment.
RetryPolicy RunRetryPolicy(core::Duration budget = kDefaultRetryBudget);

// `base` with one trailing "/" removed, followed by `path`.
std::string TrimmedURL(std::string_view base, std::string_view path);

// One backend request.
struct Call {
  std::string method = "GET";
  std::string url;
  // Raw identity token, sent as "Authorization: Bearer <token>".
  std::string token;
  // When set: "Content-Type: application/json" and "X-Quorvel-Discovery-User" with
  // this value (every endpoint but the information document).
  std::optional<std::string> discoveryUser;
  std::string body;
  // The attempt's time limit; Duration::max() for none of its own.
  core::Duration timeout = AttemptTimeout();
};

// Sends `call` once through `client` under a deadline of call.timeout derived from
// `ctx`. Fails with "unable to build request: <cause>" (malformed URL) or
// "unable to send request: <cause>" (connection, TLS, time limit, cancellation).
// Returns the answer whatever its status. Blocks.
[[nodiscard]] core::Result<Response> SendCall(const core::Context& ctx, const Client& client, const Call& call);

// How refusals (403, 401) are reported.
enum class Refusal {
  kSentinelWithBody,  // "forbidden: <body>" / "unauthorized: <body>"
  kBareSentinel,      // ErrForbidden / ErrUnauthorized themselves
};

// The status rules: 403 and 401 give ErrForbidden / ErrUnauthorized (found with Is);
// a status in `success` gives no error; any other gives
// "invalid status code. must be <named>, got <status>: <body>".
[[nodiscard]] core::Error CheckStatus(const Response& res, std::initializer_list<int> success, int named,
                                      Refusal refusal = Refusal::kSentinelWithBody);

// True for the refusals (ErrForbidden, ErrUnauthorized).
bool IsRefusal(const core::Error& err);

// One attempt's outcome as the retry loop needs it.
struct AttemptResult {
  core::Error err;  // empty on success
  AttemptClass outcome = AttemptClass::kSuccess;
  // The answer's Retry-After, read (none when absent or unusable).
  std::optional<core::Duration> retryAfter;
};

// One exchange judged by the status rules: the answer, its error (CheckStatus) and class.
struct Exchanged : AttemptResult {
  Response response;
};

// Sends `call` once (SendCall) and judges the answer: a request that cannot be built is
// final, a transport failure retryable; an answer is judged by CheckStatus with
// `success` and `named` and classed by ClassifyStatus; its Retry-After is read against
// the system clock. Blocks.
Exchanged Exchange(const core::Context& ctx, const Client& client, const Call& call, std::initializer_list<int> success,
                   int named, Refusal refusal = Refusal::kSentinelWithBody);

// A retry loop's settings: the policy, the cancellation variant of the operation, and
// the clock, random source and wait it runs on.
struct RetryRule {
  RetryPolicy policy;
  // At most this many attempts; 0: as many as the budget allows.
  int maxAttempts = 0;
  // A cancelled context ends the loop with its error appended (before an attempt, or
  // when it cuts a pause short).
  bool checkCancelBeforeAttempt = false;
  // An attempt that failed because the caller's context was cancelled counts as success.
  bool cancelledAttemptSucceeds = false;
  // Measures the budget; empty: the steady clock.
  std::function<core::Clock::time_point()> now;
  // Draws the pauses; empty: a source seeded from the system.
  RandomSource random;
  // Waits one pause; returns the context's error when the context ends first. Empty:
  // the context's own Sleep (tests put a recording wait here).
  std::function<core::Error(const core::Context&, core::Duration)> wait;
};

// The rule of the configuration and information fetches: cancellation checked before
// each attempt. `policy`: the run's policy (its budget from --retry-budget).
RetryRule FetchRetryRule(RetryPolicy policy = {});
// The discovery report: a cancelled attempt is a success.
RetryRule DiscoveryRetryRule(RetryPolicy policy = {});
// The ping and the log bundle: a cancellation ends the loop with the last failure.
RetryRule PingRetryRule(RetryPolicy policy = {});

struct RetryHooks {
  // After a failed attempt (numbered from 1) that is not a refusal, with the pause before
  // the next attempt (none when the loop ends): returns the error to record (the given
  // one, or a wrapped one) and logs what the variant logs.
  std::function<core::Error(int attempt, const core::Error& err, std::optional<core::Duration> pause)> onFailure;
  // On success, with the attempt number and the time since the loop started.
  std::function<void(int attempt, core::Duration outage)> onSuccess;
  // When the policy ends the loop without success (a final answer, a spent budget).
  std::function<void(int attempts, StopReason reason, core::Duration elapsed, const core::Error& err)> onGiveUp;
};

// The usual records of a retry loop, all optional (empty message: not logged):
// Info `restored` with "outage" on a success after failures, Warn `firstFailure`
// after the first failure when another attempt follows, Debug `everyFailure` after every
// failure, both with the "pause" that follows (when one does); the two failure records carry "url" when `url` is not empty,
// and the error. A loop the policy ends logs Warn "Giving up on backend request" with
// "reason", "attempts", "elapsed", "url" (when set) and the error.
struct RetryLog {
  std::string restored;
  std::string firstFailure;
  std::string everyFailure;
  std::string url;
};
RetryHooks LogHooks(RetryLog log);
// The give-up record of LogHooks alone.
void LogGiveUp(const std::string& url, int attempts, StopReason reason, core::Duration elapsed,
               const core::Error& err);

struct RetryOutcome {
  bool ok = false;
  // The recorded errors in order; a refusal leaves only itself. Empty on success.
  std::vector<core::Error> errors;
  // Why the loop ended without success (kNone: success or cancellation).
  StopReason stop = StopReason::kNone;
  // The last recorded error, or an empty Error.
  core::Error Last() const { return errors.empty() ? core::Error() : errors.back(); }
};

// Runs `attempt(n, attemptCtx)` for n = 1.. until one succeeds, the policy stops the
// loop (a final answer, the budget spent), the rule's attempts are spent, or `ctx`
// ends; pauses as the policy decides. `attemptCtx` is `ctx` bounded by the end of the
// budget. Blocks.
RetryOutcome Retry(const core::Context& ctx, const RetryRule& rule,
                   const std::function<AttemptResult(int, const core::Context&)>& attempt,
                   const RetryHooks& hooks = {});

// A fetched value, or the errors of the failed attempts.
template <typename T>
struct Fetched {
  T value{};
  std::vector<core::Error> errors;
  bool ok() const { return errors.empty(); }
};

// One attempt of a fetch: its outcome and, on success, the value.
template <typename T>
struct Attempted {
  AttemptResult result;
  T value{};
};

// Runs `once(attemptCtx)` (returning Attempted<T>) under Retry with `rule` and `hooks`:
// the value of the first success, or the recorded errors. Blocks.
template <typename T, typename Once>
Fetched<T> FetchWithRetry(const core::Context& ctx, const RetryRule& rule, const RetryHooks& hooks, Once once) {
  Fetched<T> out;
  RetryOutcome outcome = Retry(
      ctx, rule,
      [&](int, const core::Context& attemptCtx) {
        Attempted<T> a = once(attemptCtx);
        if (!a.result.err) out.value = std::move(a.value);
        return a.result;
      },
      hooks);
  if (!outcome.ok) {
    out.value = T{};
    out.errors = std::move(outcome.errors);
  }
  return out;
}

// One configuration fetch: GET <base, trimmed>/_quorvel/agentconfig. A JSON null body
// gives no configuration and no error; otherwise the body is read over NewAgentConfig()
// ("unable to decode config: <cause>"). Status rules of CheckStatus with 200. Blocks.
[[nodiscard]] core::Result<std::optional<AgentConfig>> GetConfigOnce(const core::Context& ctx,
                                                                     const std::string& discoveryUser,
                                                                     const std::string& baseURL,
                                                                     const std::string& token, const Client& client);

// One probe-list fetch: GET <base, trimmed>/_quorvel/osprobes, read into an empty list
// ("unable to decode OS probes: <cause>"). Blocks.
[[nodiscard]] core::Result<OSProbesList> GetOSProbesOnce(const core::Context& ctx, const std::string& discoveryUser,
                                                         const std::string& baseURL, const std::string& token,
                                                         const Client& client);

// GetConfigOnce with the fetch retries and their records ("Communication with ZUNO
// restored", "Unable to communicate with backend. Retrying", "Unable to contact
// backend api"). Blocks for up to the rule's budget.
Fetched<std::optional<AgentConfig>> GetConfig(const core::Context& ctx, const std::string& discoveryUser,
                                              const std::string& baseURL, const std::string& token,
                                              const Client& client, const RetryRule& rule = FetchRetryRule(RunRetryPolicy()));

// GetOSProbesOnce with the same retries and records.
Fetched<OSProbesList> GetOSProbes(const core::Context& ctx, const std::string& discoveryUser,
                                  const std::string& baseURL, const std::string& token, const Client& client,
                                  const RetryRule& rule = FetchRetryRule(RunRetryPolicy()));

}  // namespace backend

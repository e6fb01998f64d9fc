// The retry policy of every backend request: full-jitter exponential backoff on
// answers that may improve, the server's Retry-After honoured as a floor, and a time
// budget per operation. Pure: no clock, no I/O, no sleeping; the caller supplies the
// time elapsed and the random draws, so the same decisions drive a real run and a
// simulated fleet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/duration.h"

namespace backend {

// Uniform draws in [0, 1].
using RandomSource = std::function<double()>;

// A random source seeded from the system's entropy; safe to call from several threads.
RandomSource SystemRandomSource();

// The default time budget of one backend operation (all its attempts and pauses).
inline constexpr core::Duration kDefaultRetryBudget = std::chrono::minutes(15);
// The first backoff ceiling and the largest one (see RetryPolicy): chosen with the fleet
// simulation (bench/fleet_sim.cpp) so that 100,000 agents started within a minute keep
// the load on a backend of 2,000 requests a second within three times its capacity
// through a 5-minute outage, and every report still lands within 13 minutes.
inline constexpr core::Duration kRetryBase = std::chrono::seconds(20);
inline constexpr core::Duration kRetryCap = std::chrono::minutes(2);
// A Retry-After longer than this is read as this (it is then capped by the budget).
inline constexpr core::Duration kMaxRetryAfter = std::chrono::hours(24);
// Retry-After values longer than this many bytes are not read.
inline constexpr size_t kMaxRetryAfterBytes = 64;

struct RetryPolicy {
  // The pause after failed attempt n (from 1) is drawn from U(0, min(cap, base·2^(n-1))).
  core::Duration base = kRetryBase;
  core::Duration cap = kRetryCap;
  // No attempt starts, and no pause lasts, past this time after the first attempt.
  core::Duration budget = kDefaultRetryBudget;
  // Every ceiling is at least this: a run's first request takes its start-up spread
  // here, so that a fleet which finds the backend down keeps its spread instead of
  // coming back within `cap` of the backend's return.
  core::Duration floor{0};
};

// What one attempt came to.
enum class AttemptClass {
  kSuccess,
  kRetryable,  // connection error, attempt time-out, 408, 425, 429, 500, 502, 503, 504
  kFinal,      // an answer that cannot improve: 400, 401, 403, 404, any other status, a body that does not parse
};

// True for the statuses worth asking again: 408, 425, 429, 500, 502, 503, 504.
bool IsRetryableStatus(int status);

// kSuccess for a status in `success`, kRetryable for IsRetryableStatus, else kFinal.
AttemptClass ClassifyStatus(int status, std::initializer_list<int> success);

// The backoff ceiling after failed attempt `attempt` (from 1): max(floor, min(cap,
// base·2^(attempt-1))), without overflow for any attempt number.
core::Duration BackoffCeiling(const RetryPolicy& policy, int attempt);

// A failed attempt as the policy sees it.
struct FailedAttempt {
  int attempt = 1;  // from 1
  AttemptClass outcome = AttemptClass::kRetryable;
  // The server's Retry-After, already read (ParseRetryAfter); none when absent or unusable.
  std::optional<core::Duration> retryAfter;
  // Time since the operation's first attempt started.
  core::Duration elapsed{};
};

enum class StopReason { kNone, kCannotImprove, kBudgetSpent };

// "answer cannot improve", "retry budget spent", or "" for kNone.
std::string_view StopReasonText(StopReason reason);

struct RetryDecision {
  bool retry = false;
  StopReason stop = StopReason::kNone;  // why not, when retry is false
  core::Duration pause{};               // the wait before the next attempt
  bool fromRetryAfter = false;          // the server's hint set the pause
};

// The decision after a failed attempt: stop on a final answer or a spent budget, else a
// pause drawn from U(0, BackoffCeiling) with one draw of `random`; with a Retry-After the
// pause is at least the hint spread by a factor from U(1, 1.5) (a second draw). The pause
// never passes the end of the budget. Pure.
RetryDecision Decide(const RetryPolicy& policy, const FailedAttempt& failed, const RandomSource& random);

// Reads a Retry-After value: delta-seconds ("120") or an HTTP-date (IMF-fixdate,
// RFC 850 or asctime form) taken relative to `now`. A date already past gives zero; a
// value over kMaxRetryAfter gives kMaxRetryAfter; a malformed, negative or over-long
// value gives nothing. Pure.
std::optional<core::Duration> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now);

// A wait of `spread` drawn from U(0, spread) with one draw of `random` (zero when the
// spread is not positive). Pure.
core::Duration StartSpreadWait(core::Duration spread, const RandomSource& random);

}  // namespace backend

// The backend requests of one discovery run, in the order the run driver makes them,
// as a steppable machine over a caller's clock: the start-up spread, then each request
// under the retry policy, and the run's end status. The run driver makes the same
// requests with the same policy over the real clock; the fleet benchmark steps
// thousands of these over a simulated clock and backend.
#pragma once

#include <optional>
#include <string_view>

#include "backend/retry_policy.h"
#include "core/duration.h"

namespace app {

// A backend request of a run.
enum class RunRequest { kInfo, kAgentConfig, kOSProbes, kFirstPing, kReport, kBundle, kStopPing };

struct RunStep {
  RunRequest request;
  std::string_view endpoint;  // as the development backend names it
  bool failureEndsRun;        // a request that fails for good ends the run with status 1
};

// The run's requests in order. Between the first ping and the report lies the scan and
// the report's delay; between the report and the bundle, the diagnostics.
inline constexpr RunStep kRunSteps[] = {
    {RunRequest::kInfo, "my-zuno", true},           {RunRequest::kAgentConfig, "agentconfig", true},
    {RunRequest::kOSProbes, "osprobes", true},      {RunRequest::kFirstPing, "agentping", true},
    {RunRequest::kReport, "agentdiscovery", true},  {RunRequest::kBundle, "logbundle", false},
    {RunRequest::kStopPing, "agentping", false},
};

struct RunSequenceOptions {
  backend::RetryPolicy policy;
  core::Duration startSpread{0};
  // The agent configuration's diagnosticUploadDisabled: no bundle request.
  bool uploadDisabled = false;
  // Local work before a request: the scan and report delay before the report, the
  // diagnostics before the bundle; zero elsewhere.
  core::Duration scanTime{0};
  core::Duration diagnosticsTime{0};
  // The stop ping's budget is at most this.
  core::Duration stopPingBudget = core::Duration::max();
};

// What the caller does next.
struct RunAction {
  enum class Kind { kWait, kRequest, kDone } kind = Kind::kWait;
  core::Duration wait{};  // kWait: how long, then call Resume
  RunRequest request = RunRequest::kInfo;  // kRequest: send it, then call OnAnswer
  int status = 0;                          // kDone: the run's exit status
};

class RunSequence {
 public:
  // `random` draws the start-up wait and the pauses; it must outlive the sequence.
  RunSequence(RunSequenceOptions options, const backend::RandomSource& random);

  // The first action: the start-up wait (possibly zero).
  RunAction Start();
  // After a kWait: the next request (or the end).
  RunAction Resume();
  // After a kRequest was answered at `elapsed` since that request's first attempt
  // started (its operation's clock): the pause before the next attempt (kWait), the
  // next request's local work (kWait) or the end.
  RunAction OnAnswer(backend::AttemptClass outcome, std::optional<core::Duration> retryAfter, core::Duration elapsed);

  // The request of the current step.
  RunRequest Current() const { return kRunSteps[step_].request; }
  // Failed attempts of the current request so far.
  int FailedAttempts() const { return failed_; }
  // True once the current request's first attempt is still to be made (a new operation).
  bool FirstAttempt() const { return failed_ == 0; }

 private:
  RunAction Advance();
  RunAction LocalWorkBefore(size_t step);

  RunSequenceOptions options_;
  const backend::RandomSource& random_;
  size_t step_ = 0;
  int failed_ = 0;
  bool failedRun_ = false;
};

}  // namespace app

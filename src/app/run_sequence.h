// The backend requests of one discovery run, in the order the run driver makes them,
// as a steppable machine over a caller's clock: the start-up spread, then each request
// under the retry policy, the local work between them, and the run's end status. The
// run driver (app::Runner) steps it over the real clock, one whole operation per
// request; the fleet benchmark steps thousands of these over a simulated clock and
// backend, one attempt at a time.
#pragma once

#include <optional>
#include <string_view>

#include "backend/retry_policy.h"
#include "core/duration.h"

namespace app {

// A backend request of a run.
enum class RunRequest { kInfo, kAgentConfig, kOSProbes, kFirstPing, kReport, kBundle, kStopPing };

// What a kWait stands for.
enum class RunWait {
  kStartSpread,  // the random wait before the first request
  kPause,        // the retry policy's pause between two attempts of a request
  kScan,         // the scan and the report's delay, before the report
  kDiagnostics,  // the diagnostics, before the bundle
  kNone,         // nothing between two requests
};

struct RunStep {
  RunRequest request;
  std::string_view endpoint;  // as the development backend names it
  bool failureEndsRun;        // a request that fails for good ends the run with status 1
  RunWait before;             // the local work that comes before it
};

// The run's requests in order, each with the local work before it.
inline constexpr RunStep kRunSteps[] = {
    {RunRequest::kInfo, "my-zuno", true, RunWait::kNone},
    {RunRequest::kAgentConfig, "agentconfig", true, RunWait::kNone},
    {RunRequest::kOSProbes, "osprobes", true, RunWait::kNone},
    {RunRequest::kFirstPing, "agentping", true, RunWait::kNone},
    {RunRequest::kReport, "agentdiscovery", true, RunWait::kScan},
    {RunRequest::kBundle, "logbundle", false, RunWait::kDiagnostics},
    {RunRequest::kStopPing, "agentping", false, RunWait::kNone},
};

// The step of `request` in kRunSteps.
const RunStep& StepOf(RunRequest request);

struct RunSequenceOptions {
  backend::RetryPolicy policy;
  core::Duration startSpread{0};
  // The agent configuration's diagnosticUploadDisabled: no bundle request (the
  // diagnostics still run).
  bool uploadDisabled = false;
  // How long the local work takes, for a caller that only waits for it (a simulation);
  // the run driver does the work itself and leaves these zero.
  core::Duration scanTime{0};
  core::Duration diagnosticsTime{0};
  // The stop ping's budget is at most this.
  core::Duration stopPingBudget = core::Duration::max();
};

// What the caller does next.
struct RunAction {
  enum class Kind { kWait, kRequest, kDone } kind = Kind::kWait;
  core::Duration wait{};  // kWait: how long, then call Resume
  RunWait work = RunWait::kNone;           // kWait: what the wait stands for
  RunRequest request = RunRequest::kInfo;  // kRequest: send it, then call OnAnswer or OnOperationEnd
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
  // After one attempt of a kRequest was answered at `elapsed` since that request's
  // first attempt started (its operation's clock): the pause before the next attempt
  // (kWait), the next request's local work (kWait) or the end.
  RunAction OnAnswer(backend::AttemptClass outcome, std::optional<core::Duration> retryAfter, core::Duration elapsed);
  // After a kRequest whose whole operation (every attempt and pause under the policy)
  // the caller made itself, with whether it succeeded: the next request's local work
  // (kWait) or the end. A failed request ends the run as OnAnswer's final failure does.
  RunAction OnOperationEnd(bool succeeded);
  // Sets whether the bundle is sent, once the agent configuration is known (before
  // the bundle's step).
  void SetUploadDisabled(bool disabled) { options_.uploadDisabled = disabled; }

  // The retry policy of `request`: the options' policy; the first request's ceilings
  // are at least the start-up spread, the stop ping's budget at most stopPingBudget.
  backend::RetryPolicy PolicyOf(RunRequest request) const;

  // The request of the current step.
  RunRequest Current() const { return kRunSteps[step_].request; }
  // Failed attempts of the current request so far.
  int FailedAttempts() const { return failed_; }
  // True once the current request's first attempt is still to be made (a new operation).
  bool FirstAttempt() const { return failed_ == 0; }

 private:
  RunAction Advance();
  RunAction Fail();
  RunAction LocalWorkBefore(size_t step);

  RunSequenceOptions options_;
  const backend::RandomSource& random_;
  size_t step_ = 0;
  int failed_ = 0;
  bool failedRun_ = false;
};

}  // namespace app

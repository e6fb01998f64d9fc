#include "app/run_sequence.h"

#include <algorithm>
#include <iterator>

namespace app {
namespace {

constexpr size_t kStepCount = std::size(kRunSteps);

size_t IndexOf(RunRequest request) {
  for (size_t i = 0; i < kStepCount; ++i) {
    if (kRunSteps[i].request == request) return i;
  }
  return kStepCount;
}

}  // namespace

const RunStep& StepOf(RunRequest request) { return kRunSteps[std::min(IndexOf(request), kStepCount - 1)]; }

RunSequence::RunSequence(RunSequenceOptions options, const backend::RandomSource& random)
    : options_(options), random_(random) {}

RunAction RunSequence::Start() {
  step_ = 0;
  failed_ = 0;
  failedRun_ = false;
  RunAction a;
  a.kind = RunAction::Kind::kWait;
  a.work = RunWait::kStartSpread;
  a.wait = backend::StartSpreadWait(options_.startSpread, random_);
  return a;
}

RunAction RunSequence::Resume() {
  // The diagnostics run whether or not their bundle is sent.
  if (step_ < kStepCount && kRunSteps[step_].request == RunRequest::kBundle && options_.uploadDisabled) ++step_;
  if (step_ >= kStepCount) {
    RunAction done;
    done.kind = RunAction::Kind::kDone;
    done.status = failedRun_ ? 1 : 0;
    return done;
  }
  RunAction a;
  a.kind = RunAction::Kind::kRequest;
  a.request = kRunSteps[step_].request;
  return a;
}

RunAction RunSequence::LocalWorkBefore(size_t step) {
  RunAction a;
  a.kind = RunAction::Kind::kWait;
  if (step >= kStepCount) return a;
  a.work = kRunSteps[step].before;
  if (a.work == RunWait::kScan) a.wait = options_.scanTime;
  if (a.work == RunWait::kDiagnostics) a.wait = options_.diagnosticsTime;
  return a;
}

RunAction RunSequence::Advance() {
  failed_ = 0;
  ++step_;
  if (step_ >= kStepCount) return Resume();
  return LocalWorkBefore(step_);
}

RunAction RunSequence::Fail() {
  if (!kRunSteps[step_].failureEndsRun) return Advance();
  failedRun_ = true;
  failed_ = 0;
  // Before the pinger runs, a failure ends the run at once; after, the stop ping follows.
  step_ = step_ < IndexOf(RunRequest::kFirstPing) ? kStepCount : IndexOf(RunRequest::kStopPing);
  return Resume();
}

backend::RetryPolicy RunSequence::PolicyOf(RunRequest request) const {
  backend::RetryPolicy policy = options_.policy;
  if (request == kRunSteps[0].request) policy.floor = std::max(policy.floor, options_.startSpread);
  if (request == RunRequest::kStopPing) policy.budget = std::min(policy.budget, options_.stopPingBudget);
  return policy;
}

RunAction RunSequence::OnOperationEnd(bool succeeded) {
  if (step_ >= kStepCount) return Resume();
  return succeeded ? Advance() : Fail();
}

RunAction RunSequence::OnAnswer(backend::AttemptClass outcome, std::optional<core::Duration> retryAfter,
                                core::Duration elapsed) {
  if (step_ >= kStepCount) return Resume();
  if (outcome == backend::AttemptClass::kSuccess) return Advance();

  const backend::RetryDecision d =
      backend::Decide(PolicyOf(kRunSteps[step_].request), backend::FailedAttempt{failed_ + 1, outcome, retryAfter, elapsed}, random_);
  if (d.retry) {
    ++failed_;
    RunAction pause;
    pause.kind = RunAction::Kind::kWait;
    pause.wait = d.pause;
    pause.work = RunWait::kPause;
    pause.request = kRunSteps[step_].request;
    return pause;
  }
  return Fail();
}

}  // namespace app

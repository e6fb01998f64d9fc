#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using app::RunAction;
using app::RunRequest;
using app::RunWait;
using backend::AttemptClass;
using namespace std::chrono_literals;

const char* Name(RunRequest r) {
  switch (r) {
    case RunRequest::kInfo: return "info";
    case RunRequest::kAgentConfig: return "agentconfig";
    case RunRequest::kOSProbes: return "osprobes";
    case RunRequest::kFirstPing: return "ping";
    case RunRequest::kReport: return "report";
    case RunRequest::kBundle: return "bundle";
    case RunRequest::kStopPing: return "stop";
  }
  return "?";
}

const char* Name(RunWait w) {
  switch (w) {
    case RunWait::kStartSpread: return "spread";
    case RunWait::kPause: return "pause";
    case RunWait::kScan: return "scan";
    case RunWait::kDiagnostics: return "diagnostics";
    case RunWait::kNone: return "";
  }
  return "?";
}

struct Trace {
  std::vector<std::string> steps;  // requests and the waits with work, in order
  int status = -1;
};

// Steps a sequence one whole operation per request, as the run driver does; the
// requests in `failing` fail.
Trace ByOperation(std::map<RunRequest, bool> failing, bool uploadDisabled = false) {
  const backend::RandomSource random = [] { return 0.5; };
  app::RunSequenceOptions options;
  options.startSpread = 10min;
  app::RunSequence seq(options, random);
  Trace t;
  RunAction a = seq.Start();
  for (int guard = 0; guard < 50 && a.kind != RunAction::Kind::kDone; ++guard) {
    if (a.kind == RunAction::Kind::kWait) {
      if (a.work != RunWait::kNone) t.steps.push_back(Name(a.work));
      a = seq.Resume();
      continue;
    }
    t.steps.push_back(Name(a.request));
    if (a.request == RunRequest::kOSProbes) seq.SetUploadDisabled(uploadDisabled);
    a = seq.OnOperationEnd(!failing[a.request]);
  }
  t.status = a.kind == RunAction::Kind::kDone ? a.status : -1;
  return t;
}

TEST(RunSequence, OperationsFollowTheTableAndItsFailureRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::map<RunRequest, bool> failing;
    bool uploadDisabled;
    V steps;
    int status;
  };
  const V all = {"spread", "info", "agentconfig", "osprobes", "ping", "scan", "report", "diagnostics", "bundle", "stop"};
  const Case cases[] = {
      {"every request answered", {}, false, all, 0},
      {"information fails: nothing more", {{RunRequest::kInfo, true}}, false, {"spread", "info"}, 1},
      {"probes fail: no ping", {{RunRequest::kOSProbes, true}}, false, {"spread", "info", "agentconfig", "osprobes"}, 1},
      {"first ping fails: the stop ping follows",
       {{RunRequest::kFirstPing, true}},
       false,
       {"spread", "info", "agentconfig", "osprobes", "ping", "stop"},
       1},
      {"report fails: no diagnostics, no bundle",
       {{RunRequest::kReport, true}},
       false,
       {"spread", "info", "agentconfig", "osprobes", "ping", "scan", "report", "stop"},
       1},
      {"bundle fails: the run still succeeds", {{RunRequest::kBundle, true}}, false, all, 0},
      {"stop ping fails: the run still succeeds", {{RunRequest::kStopPing, true}}, false, all, 0},
      {"upload disabled: diagnostics without bundle",
       {},
       true,
       {"spread", "info", "agentconfig", "osprobes", "ping", "scan", "report", "diagnostics", "stop"},
       0},
  };
  for (const Case& c : cases) {
    const Trace t = ByOperation(c.failing, c.uploadDisabled);
    EXPECT_EQ(t.steps, c.steps) << c.name;
    EXPECT_EQ(t.status, c.status) << c.name;
  }
}

// One attempt at a time, as the fleet simulation steps it: retryable answers pause
// under the policy, a final answer or a spent budget fails the request as a failed
// operation does.
TEST(RunSequence, AttemptsPauseUnderThePolicy) {
  const backend::RandomSource random = [] { return 0.5; };
  app::RunSequenceOptions options;
  options.policy = backend::RetryPolicy{20s, 2min, 15min};
  options.scanTime = 30s;
  app::RunSequence seq(options, random);
  RunAction a = seq.Start();
  EXPECT_EQ(a.wait, 0s);
  a = seq.Resume();
  ASSERT_EQ(a.kind, RunAction::Kind::kRequest);
  EXPECT_EQ(a.request, RunRequest::kInfo);

  // Retryable: a pause of half the ceiling (20 s, then 40 s).
  a = seq.OnAnswer(AttemptClass::kRetryable, std::nullopt, 1s);
  EXPECT_EQ(a.kind, RunAction::Kind::kWait);
  EXPECT_EQ(a.work, RunWait::kPause);
  EXPECT_EQ(a.wait, 10s);
  EXPECT_EQ(seq.Resume().request, RunRequest::kInfo);
  a = seq.OnAnswer(AttemptClass::kRetryable, std::nullopt, 12s);
  EXPECT_EQ(a.wait, 20s);
  EXPECT_EQ(seq.FailedAttempts(), 2);
  // A Retry-After longer than the draw sets the pause: 60 s spread by 1.25.
  a = seq.OnAnswer(AttemptClass::kRetryable, 60s, 33s);
  EXPECT_EQ(a.wait, 75s);

  // Success moves on with a new operation.
  a = seq.OnAnswer(AttemptClass::kSuccess, std::nullopt, 110s);
  EXPECT_TRUE(seq.FirstAttempt());
  EXPECT_EQ(seq.Resume().request, RunRequest::kAgentConfig);
  // A spent budget fails the request: before the pinger, the run ends.
  a = seq.OnAnswer(AttemptClass::kRetryable, std::nullopt, 15min);
  ASSERT_EQ(a.kind, RunAction::Kind::kDone);
  EXPECT_EQ(a.status, 1);
}

TEST(RunSequence, AFinalAnswerAfterTheFirstPingGoesToTheStopPing) {
  const backend::RandomSource random = [] { return 0.0; };
  app::RunSequenceOptions options;
  options.scanTime = 30s;
  app::RunSequence seq(options, random);
  RunAction a = seq.Start();
  for (RunRequest r : {RunRequest::kInfo, RunRequest::kAgentConfig, RunRequest::kOSProbes, RunRequest::kFirstPing}) {
    a = seq.Resume();
    ASSERT_EQ(a.request, r);
    a = seq.OnAnswer(AttemptClass::kSuccess, std::nullopt, 0s);
  }
  // The scan before the report.
  EXPECT_EQ(a.work, RunWait::kScan);
  EXPECT_EQ(a.wait, 30s);
  ASSERT_EQ(seq.Resume().request, RunRequest::kReport);
  a = seq.OnAnswer(AttemptClass::kFinal, std::nullopt, 0s);
  ASSERT_EQ(a.kind, RunAction::Kind::kRequest);
  EXPECT_EQ(a.request, RunRequest::kStopPing);
  a = seq.OnAnswer(AttemptClass::kSuccess, std::nullopt, 0s);
  ASSERT_EQ(a.kind, RunAction::Kind::kDone);
  EXPECT_EQ(a.status, 1);
}

}  // namespace

namespace {

// A backend down at a run's first request: its pauses are drawn up to the start-up
// spread, so a fleet keeps its spread; later requests pause as the policy alone says.
TEST(RunSequence, TheFirstRequestKeepsTheStartSpread) {
  const backend::RandomSource random = [] { return 0.5; };
  app::RunSequenceOptions options;
  options.policy = backend::RetryPolicy{20s, 2min, 15min};
  options.startSpread = 10min;
  app::RunSequence seq(options, random);
  EXPECT_EQ(seq.Start().wait, 5min);
  ASSERT_EQ(seq.Resume().request, RunRequest::kInfo);
  EXPECT_EQ(seq.PolicyOf(RunRequest::kInfo).floor, 10min);
  EXPECT_EQ(seq.OnAnswer(AttemptClass::kRetryable, std::nullopt, 0s).wait, 5min);
  (void)seq.OnAnswer(AttemptClass::kSuccess, std::nullopt, 5min);
  ASSERT_EQ(seq.Resume().request, RunRequest::kAgentConfig);
  EXPECT_EQ(seq.PolicyOf(RunRequest::kAgentConfig).floor, 0s);
  EXPECT_EQ(seq.OnAnswer(AttemptClass::kRetryable, std::nullopt, 0s).wait, 10s);
}

}  // namespace

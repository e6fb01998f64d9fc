#include "backend/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace backend {
namespace {

using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

// Returns the given draws in turn, then the last one forever.
RandomSource Draws(std::vector<double> draws) {
  auto next = std::make_shared<size_t>(0);
  return [draws, next] { return draws[std::min((*next)++, draws.size() - 1)]; };
}

RetryPolicy Policy(core::Duration base = 2s, core::Duration cap = 2min, core::Duration budget = 15min) {
  return RetryPolicy{base, cap, budget};
}

// 1994-11-06 08:49:37 UTC, the instant of the HTTP specification's examples.
const SysTime kExampleInstant = SysTime(std::chrono::seconds(784111777));

TEST(RetryPolicyTest, OutcomesOfEachStatus) {
  struct Case {
    int status;
    AttemptClass want;
  };
  const Case cases[] = {
      {200, AttemptClass::kSuccess},   {204, AttemptClass::kSuccess},   {408, AttemptClass::kRetryable},
      {425, AttemptClass::kRetryable}, {429, AttemptClass::kRetryable}, {500, AttemptClass::kRetryable},
      {502, AttemptClass::kRetryable}, {503, AttemptClass::kRetryable}, {504, AttemptClass::kRetryable},
      // Answers that asking again cannot improve, with near misses of the retryable ones.
      {400, AttemptClass::kFinal},     {401, AttemptClass::kFinal},     {403, AttemptClass::kFinal},
      {404, AttemptClass::kFinal},     {409, AttemptClass::kFinal},     {428, AttemptClass::kFinal},
      {501, AttemptClass::kFinal},     {505, AttemptClass::kFinal},     {201, AttemptClass::kFinal},
      {301, AttemptClass::kFinal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyStatus(c.status, {200, 204}), c.want) << c.status;
  }
  // 200 is a failure where only 204 succeeds, and not one to retry.
  EXPECT_EQ(ClassifyStatus(200, {204}), AttemptClass::kFinal);
}

TEST(RetryPolicyTest, PauseBoundsPerAttempt) {
  struct Case {
    int attempt;
    core::Duration ceiling;
  };
  // base 2 s, cap 2 min: 2, 4, 8, 16, 32, 64, then 120 for every later attempt.
  const Case cases[] = {{1, 2s},    {2, 4s},     {3, 8s},     {4, 16s},       {5, 32s},
                        {6, 64s},   {7, 120s},   {8, 120s},   {1000, 120s},   {1 << 30, 120s}};
  for (const Case& c : cases) {
    EXPECT_EQ(BackoffCeiling(Policy(), c.attempt), c.ceiling) << "attempt " << c.attempt;
    // The pause spans the whole range U(0, ceiling): the lowest and highest draws.
    const FailedAttempt failed{c.attempt, AttemptClass::kRetryable, std::nullopt, 0s};
    RetryDecision low = Decide(Policy(), failed, Draws({0.0}));
    RetryDecision high = Decide(Policy(), failed, Draws({1.0}));
    RetryDecision mid = Decide(Policy(), failed, Draws({0.25}));
    ASSERT_TRUE(low.retry && high.retry && mid.retry) << c.attempt;
    EXPECT_EQ(low.pause, 0s) << c.attempt;
    EXPECT_EQ(high.pause, c.ceiling) << c.attempt;
    EXPECT_EQ(mid.pause, c.ceiling / 4) << c.attempt;
    EXPECT_FALSE(high.fromRetryAfter);
  }
  // A ceiling that would overflow doubling stays at the cap.
  EXPECT_EQ(BackoffCeiling(Policy(1ns, core::Duration::max()), 100), core::Duration::max());
}

TEST(RetryPolicyTest, StopsOnFinalAnswersAndASpentBudget) {
  const RetryPolicy p = Policy(2s, 2min, 60s);
  RetryDecision final = Decide(p, {1, AttemptClass::kFinal, std::nullopt, 0s}, Draws({1.0}));
  EXPECT_FALSE(final.retry);
  EXPECT_EQ(final.stop, StopReason::kCannotImprove);
  EXPECT_EQ(StopReasonText(final.stop), "answer cannot improve");

  RetryDecision spent = Decide(p, {3, AttemptClass::kRetryable, std::nullopt, 60s}, Draws({1.0}));
  EXPECT_FALSE(spent.retry);
  EXPECT_EQ(spent.stop, StopReason::kBudgetSpent);
  EXPECT_EQ(StopReasonText(spent.stop), "retry budget spent");

  // Near miss: one second of budget left is used, and the pause ends with the budget.
  RetryDecision last = Decide(p, {7, AttemptClass::kRetryable, std::nullopt, 59s}, Draws({1.0}));
  EXPECT_TRUE(last.retry);
  EXPECT_EQ(last.pause, 1s);
}

TEST(RetryPolicyTest, RetryAfterIsAFloorSpreadAndCappedByTheBudget) {
  struct Case {
    const char* name;
    core::Duration hint;
    double backoffDraw, spreadDraw;
    core::Duration elapsed;
    core::Duration pause;
    bool fromHint;
  };
  const Case cases[] = {
      {"hint taken as is with the lowest spread", 10s, 0.0, 0.0, 0s, 10s, true},
      {"hint spread by 1.5 at most", 10s, 0.0, 1.0, 0s, 15s, true},
      {"hint spread by 1.25", 10s, 0.0, 0.5, 0s, 12500ms, true},
      {"a longer backoff draw wins over a short hint", 1s, 1.0, 0.0, 0s, 2s, false},
      {"zero hint (a date in the past) leaves the backoff", 0s, 0.5, 1.0, 0s, 1s, false},
      {"capped by the remaining budget", 24h, 0.0, 1.0, 14min, 1min, true},
  };
  for (const Case& c : cases) {
    const FailedAttempt failed{1, AttemptClass::kRetryable, c.hint, c.elapsed};
    RetryDecision d = Decide(Policy(), failed, Draws({c.backoffDraw, c.spreadDraw}));
    ASSERT_TRUE(d.retry) << c.name;
    EXPECT_EQ(d.pause, c.pause) << c.name;
    EXPECT_EQ(d.fromRetryAfter, c.fromHint) << c.name;
  }
  // A hint never makes a final answer worth another attempt.
  EXPECT_FALSE(Decide(Policy(), {1, AttemptClass::kFinal, 1s, 0s}, Draws({0.0})).retry);
}

TEST(RetryPolicyTest, RetryAfterForms) {
  struct Case {
    const char* value;
    std::optional<core::Duration> want;
  };
  const Case cases[] = {
      {"120", 120s},
      {" 7 ", 7s},
      {"0", 0s},
      // The three date forms, 30 s after the instant of `now`.
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sunday, 06-Nov-94 08:50:07 GMT", 30s},
      {"Sun Nov  6 08:50:07 1994", 30s},
      // A date already past: ask again now (the backoff then decides).
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},
      // Enormous values are capped, never trusted or overflowed.
      {"86401", kMaxRetryAfter},
      {"99999999999999999999999999999999", kMaxRetryAfter},
      {"Fri, 31 Dec 9999 23:59:59 GMT", kMaxRetryAfter},
      // Malformed, negative or hostile values are ignored.
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"5s", std::nullopt},
      {"0x10", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 UTC", std::nullopt},
      {"Sun, 31 Feb 1994 08:50:07 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:50:07 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:50:07 GMT", std::nullopt},
      {"Sun 06 Nov 1994 08:50:07 GMT", std::nullopt},
      {"Funday, 06-Nov-94 08:50:07 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRetryAfter(c.value, kExampleInstant), c.want) << '"' << c.value << '"';
  }
  // Longer than kMaxRetryAfterBytes: not read at all.
  EXPECT_EQ(ParseRetryAfter(std::string(kMaxRetryAfterBytes + 1, '1'), kExampleInstant), std::nullopt);
  const std::string padded = std::string(kMaxRetryAfterBytes, ' ').append("5");
  EXPECT_EQ(ParseRetryAfter(padded, kExampleInstant), std::nullopt);
}

TEST(RetryPolicyTest, StartSpreadWaitStaysWithinTheSpread) {
  EXPECT_EQ(StartSpreadWait(0s, Draws({0.5})), 0s);
  EXPECT_EQ(StartSpreadWait(-1s, Draws({0.5})), 0s);
  EXPECT_EQ(StartSpreadWait(10min, Draws({0.0})), 0s);
  EXPECT_EQ(StartSpreadWait(10min, Draws({0.5})), 5min);
  // The spread's end itself is never drawn.
  EXPECT_LT(StartSpreadWait(10min, Draws({1.0})), 10min);
  EXPECT_GT(StartSpreadWait(10min, Draws({1.0})), 10min - 1ms);
}

TEST(RetryPolicyTest, SystemRandomSourceDrawsWithinTheUnitInterval) {
  RandomSource r = SystemRandomSource();
  double lowest = 1, highest = 0;
  for (int i = 0; i < 2000; ++i) {
    const double d = r();
    ASSERT_GE(d, 0.0);
    ASSERT_LE(d, 1.0);
    lowest = std::min(lowest, d);
    highest = std::max(highest, d);
  }
  EXPECT_LT(lowest, 0.1);
  EXPECT_GT(highest, 0.9);
}

}  // namespace
}  // namespace backend

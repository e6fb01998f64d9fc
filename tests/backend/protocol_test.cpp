#include "backend/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/test_backend.h"
#include "common/log_capture.h"

namespace backend {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The rule with every pause exactly `pause` (the highest draw of a ceiling that is
// `pause` from the first attempt on) and at most four attempts.
RetryRule Quick(RetryRule r, core::Duration pause = 30ms) {
  r.policy.base = pause;
  r.policy.cap = pause;
  r.policy.budget = 1min;
  r.maxAttempts = 4;
  r.random = [] { return 1.0; };
  return r;
}

// Quick, each pause written down in `*pauses` and taken at once; a pause still ends
// with the context's error when the context has ended, as a real one.
RetryRule Recorded(RetryRule r, core::Duration pause, std::vector<core::Duration>* pauses) {
  r = Quick(r, pause);
  r.wait = [pauses](const core::Context& ctx, core::Duration d) {
    pauses->push_back(d);
    return ctx.Err();
  };
  return r;
}

TEST(ProtocolTest, TrimmedURL) {
  struct Case {
    const char* base;
    const char* want;
  };
  for (const Case& c : {Case{"https://zuno.example", "https://zuno.example/_quorvel/agentconfig"},
                        Case{"https://zuno.example/", "https://zuno.example/_quorvel/agentconfig"},
                        Case{"https://zuno.example//", "https://zuno.example//_quorvel/agentconfig"},
                        Case{"https://zuno.example:8443/api/", "https://zuno.example:8443/api/_quorvel/agentconfig"}}) {
    EXPECT_EQ(TrimmedURL(c.base, kAgentConfigPath), c.want) << c.base;
  }
}

TEST(ProtocolTest, StatusRules) {
  struct Case {
    const char* name;
    int status;
    std::initializer_list<int> success;
    int named;
    Refusal refusal;
    std::string want;
    const core::Error* sentinel;
  };
  const Case cases[] = {
      {"200 accepted", 200, {200}, 200, Refusal::kSentinelWithBody, "", nullptr},
      {"204 accepted", 204, {200, 204}, 200, Refusal::kSentinelWithBody, "", nullptr},
      {"201 refused", 201, {200, 204}, 200, Refusal::kSentinelWithBody, "invalid status code. must be 200, got 201: the body", nullptr},
      {"ping 200", 200, {204}, 204, Refusal::kSentinelWithBody, "invalid status code. must be 204, got 200: the body", nullptr},
      {"403", 403, {200}, 200, Refusal::kSentinelWithBody, "forbidden: the body", &core::ErrForbidden()},
      {"401", 401, {200}, 200, Refusal::kSentinelWithBody, "unauthorized: the body", &core::ErrUnauthorized()},
      {"403 bare", 403, {204}, 204, Refusal::kBareSentinel, "forbidden", &core::ErrForbidden()},
      {"401 bare", 401, {204}, 204, Refusal::kBareSentinel, "unauthorized", &core::ErrUnauthorized()},
  };
  for (const Case& c : cases) {
    core::Error err = CheckStatus(Response{c.status, "the body", ""}, c.success, c.named, c.refusal);
    EXPECT_EQ(err.Text(), c.want) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(err.Is(*c.sentinel)) << c.name;
      EXPECT_TRUE(IsRefusal(core::Wrap("outer", err))) << c.name;
    }
  }
}

// Runs a retry loop over a scripted attempt function and records when attempts ran.
struct Script {
  std::vector<AttemptResult> results;  // one per attempt; missing ones succeed
  std::vector<core::Clock::time_point> times = {};
  AttemptResult operator()(int n, const core::Context&) {
    times.push_back(core::Clock::now());
    return size_t(n - 1) < results.size() ? results[n - 1] : AttemptResult{};
  }
};

AttemptResult Retryable(const std::string& text, std::optional<core::Duration> retryAfter = std::nullopt) {
  return {core::Error::New(text), AttemptClass::kRetryable, retryAfter};
}

TEST(ProtocolTest, FetchRuleRecordsAndPauses) {
  LogCapture logs;
  Script s{{Retryable("a"), Retryable("b"), Retryable("c"), Retryable("d")}};
  std::vector<core::Duration> pauses;
  auto out = Retry(core::Context::Background(), Recorded(FetchRetryRule(), 100ms, &pauses), std::ref(s),
                   LogHooks({"Restored", "First failure", "Every failure", "https://x"}));
  EXPECT_FALSE(out.ok);
  ASSERT_EQ(out.errors.size(), 4u);
  EXPECT_EQ(out.errors.front().Text(), "a");
  ASSERT_EQ(s.times.size(), 4u);
  EXPECT_EQ(pauses, std::vector<core::Duration>(3, 100ms)) << "a pause between attempts, none after the last";
  EXPECT_EQ(logs.Count({"WRN First failure", "url=https://x", "err=a", "pause=100ms"}), 1) << logs.Text();
  EXPECT_EQ(logs.Count({"DBG Every failure", "url=https://x"}), 4);
  EXPECT_EQ(logs.Count({"Restored"}), 0);
}

// The budget, not a number of attempts, ends a loop of failures: measured on a clock
// that only the pauses move.
TEST(ProtocolTest, TheBudgetEndsTheLoop) {
  LogCapture logs;
  core::Clock::time_point now{};
  RetryRule rule = FetchRetryRule(RetryPolicy{10s, 10s, 60s});
  rule.now = [&now] { return now; };
  rule.random = [] { return 1.0; };
  std::vector<core::Duration> pauses;
  rule.wait = [&](const core::Context&, core::Duration d) {
    pauses.push_back(d);
    now += d;
    return core::Error();
  };
  int attempts = 0;
  auto out = Retry(core::Context::Background(), rule,
                   [&](int, const core::Context&) { return Retryable("down " + std::to_string(++attempts)); },
                   LogHooks({"Restored", "First failure", "Every failure", "https://x"}));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.stop, StopReason::kBudgetSpent);
  EXPECT_EQ(attempts, 6) << "attempts at 0, 10, ..., 50 s; none at the end of the budget";
  EXPECT_EQ(pauses, std::vector<core::Duration>(6, 10s));
  EXPECT_EQ(out.Last().Text(), "down 6");
  EXPECT_EQ(logs.Count({"WRN Giving up on backend request", "reason=\"retry budget spent\"", "attempts=6",
                        "elapsed=1m0s", "url=https://x", "err=\"down 6\""}),
            1)
      << logs.Text();

  // A last pause never passes the end of the budget.
  now = {};
  pauses.clear();
  rule.policy = RetryPolicy{25s, 25s, 60s};
  attempts = 0;
  out = Retry(core::Context::Background(), rule,
              [&](int, const core::Context&) { return Retryable("down " + std::to_string(++attempts)); });
  EXPECT_EQ(pauses, (std::vector<core::Duration>{25s, 25s, 10s}));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(out.stop, StopReason::kBudgetSpent);
}

TEST(ProtocolTest, AnAnswerThatCannotImproveEndsAtOnce) {
  LogCapture logs;
  Script s{{{core::Error::New("invalid status code. must be 200, got 404: gone"), AttemptClass::kFinal, 5s}}};
  std::vector<core::Duration> pauses;
  auto out = Retry(core::Context::Background(), Recorded(FetchRetryRule(), 100ms, &pauses), std::ref(s),
                   LogHooks({"Restored", "First failure", "Every failure", ""}));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.stop, StopReason::kCannotImprove);
  EXPECT_EQ(s.times.size(), 1u);
  EXPECT_TRUE(pauses.empty());
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(logs.Count({"WRN Giving up on backend request", "reason=\"answer cannot improve\"", "attempts=1"}), 1)
      << logs.Text();
}

TEST(ProtocolTest, RetryAfterSetsThePause) {
  LogCapture logs;
  Script s{{Retryable("busy", 5s), Retryable("busy", 5s)}};
  std::vector<core::Duration> pauses;
  RetryRule rule = Recorded(FetchRetryRule(), 100ms, &pauses);
  rule.random = [] { return 0.0; };  // the lowest backoff and the hint without spread
  auto out = Retry(core::Context::Background(), rule, std::ref(s),
                   LogHooks({"Restored", "First failure", "Every failure", ""}));
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(pauses, (std::vector<core::Duration>{5s, 5s}));
  EXPECT_EQ(logs.Count({"WRN First failure", "pause=5s"}), 1) << logs.Text();
}

TEST(ProtocolTest, SuccessAfterFailuresLogsTheOutage) {
  LogCapture logs;
  Script s{{Retryable("a"), Retryable("b")}};
  auto out = Retry(core::Context::Background(), Quick(FetchRetryRule()), std::ref(s),
                   LogHooks({"Restored", "First failure", "Every failure", ""}));
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(s.times.size(), 3u);
  EXPECT_EQ(logs.Count({"INF Restored", "outage="}), 1) << logs.Text();
  EXPECT_EQ(logs.Count({"First failure"}), 1);
  EXPECT_EQ(logs.Count({"url="}), 0);
}

TEST(ProtocolTest, RefusalStopsAtOnceWithItsErrorAlone) {
  for (const core::Error* sentinel : {&core::ErrForbidden(), &core::ErrUnauthorized()}) {
    LogCapture logs;
    core::Error refused = core::Error::WithCause(sentinel->Text() + ": no", *sentinel);
    // Classed as retryable by mistake: a refusal still ends the loop.
    Script s{{Retryable("first"), {refused, AttemptClass::kRetryable, std::nullopt}, Retryable("never")}};
    auto out = Retry(core::Context::Background(), Quick(FetchRetryRule()), std::ref(s),
                     LogHooks({"Restored", "First failure", "Every failure", ""}));
    EXPECT_FALSE(out.ok);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_TRUE(out.errors[0].SameAs(refused));
    EXPECT_EQ(s.times.size(), 2u);
    EXPECT_EQ(logs.Count({"Every failure"}), 1) << "the refusal is not logged as a failure";
  }
}

TEST(ProtocolTest, CancellationPerRule) {
  // Cancelled during the first attempt: the pause that follows ends at once, and the loop with it.
  struct Case {
    const char* name;
    RetryRule rule;
    bool ok;
    size_t attempts;
    size_t errors;
    bool last_is_ctx_error;
  };
  const Case cases[] = {
      {"fetch: the cancellation is recorded", FetchRetryRule(), false, 1, 2, true},
      {"discovery: a cancelled pause ends the loop", DiscoveryRetryRule(), false, 1, 1, false},
      {"ping: a cancelled pause ends the loop", PingRetryRule(), false, 1, 1, false},
  };
  for (const Case& c : cases) {
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    Script s;
    auto attempt = [&, cancel = cancel](int n, const core::Context&) {
      s.times.push_back(core::Clock::now());
      if (n == 1) cancel();
      return Retryable("failed " + std::to_string(n));
    };
    std::vector<core::Duration> pauses;
    RetryRule rule = Recorded(c.rule, 10s, &pauses);
    rule.maxAttempts = 0;
    auto out = Retry(ctx, rule, attempt);
    EXPECT_EQ(out.ok, c.ok) << c.name;
    EXPECT_EQ(s.times.size(), c.attempts) << c.name;
    EXPECT_EQ(out.errors.size(), c.errors) << c.name;
    EXPECT_EQ(out.Last().Is(core::ErrCanceled()), c.last_is_ctx_error) << c.name;
    EXPECT_EQ(out.stop, StopReason::kNone) << c.name;
  }
}

TEST(ProtocolTest, DiscoveryRuleTreatsACancelledAttemptAsSuccess) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  LogCapture logs;
  auto out = Retry(
      ctx, DiscoveryRetryRule(),
      [&ctx = ctx](int, const core::Context&) {
        return AttemptResult{core::Error::WithCause("unable to send request: context canceled", ctx.Err()),
                             AttemptClass::kRetryable, std::nullopt};
      },
      LogHooks({"Restored", "First failure", "Every failure", ""}));
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(logs.Lines().empty());
  // An expired attempt limit is not a cancellation of the caller's context.
  Script s{{{core::ErrDeadlineExceeded(), AttemptClass::kRetryable, std::nullopt}, AttemptResult{}}};
  out = Retry(core::Context::Background(), Quick(DiscoveryRetryRule()), std::ref(s));
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(s.times.size(), 2u);
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(be_.StartError()) << be_.StartError().Text(); }
  Fetched<std::optional<AgentConfig>> Config(const std::string& base = "") {
    return GetConfig(core::Context::Background(), "alice@host", base.empty() ? be_.Address() : base, be_.Token(),
                     client_, Quick(FetchRetryRule()));
  }
  Fetched<OSProbesList> Probes() {
    return GetOSProbes(core::Context::Background(), "alice@host", be_.Address(), be_.Token(), client_,
                       Quick(FetchRetryRule()));
  }
  TestBackend be_;
  Client client_{ClientOptions{be_.Tls()}};
};

TEST_F(FetchTest, ConfigBodies) {
  AgentConfig custom = NewAgentConfig();
  custom.PingInterval = "30m";
  custom.Name = "team";
  struct Case {
    const char* name;
    std::string body;
    std::optional<AgentConfig> want;
    std::string error;
  };
  const Case cases[] = {
      {"empty object gives the defaults", "{}", NewAgentConfig(), ""},
      {"keys without regard to case", R"({"PINGINTERVAL": "30m", "name": "team", "unknown": 1})", custom, ""},
      {"null gives no configuration", "null", std::nullopt, ""},
      {"not JSON", "<html>", std::nullopt, "unable to decode config: "},
      {"wrong kind", R"({"pingInterval": 5})", std::nullopt, "unable to decode config: "},
      {"truncated", R"({"pingInterval": "5m)", std::nullopt, "unable to decode config: "},
  };
  for (const Case& c : cases) {
    be_.WriteState("agentconfig.json", c.body);
    auto got = GetConfigOnce(core::Context::Background(), "alice@host", be_.Address(), be_.Token(), client_);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text().rfind(c.error, 0), 0u) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->has_value(), c.want.has_value()) << c.name;
    if (c.want && got->has_value()) {
      EXPECT_TRUE(**got == *c.want) << c.name;
    }
  }
}

TEST_F(FetchTest, ProbeBodies) {
  be_.WriteState("osprobes.json", "[]");
  auto got = Probes();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got.value.empty());
  be_.WriteState("osprobes.json", R"([{"name": "p1", "TYPE": "MCP", "paths": ["~/.x"]}, {"name": "p2"}])");
  got = Probes();
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value.size(), 2u);
  EXPECT_EQ(got.value[0].Type, "MCP");
  EXPECT_EQ(got.value[0].Paths, std::vector<std::string>{"~/.x"});
  be_.WriteState("osprobes.json", R"({"name": "not a list"})");
  got = Probes();
  ASSERT_EQ(got.errors.size(), 1u) << "a body that does not parse is not asked for again";
  EXPECT_EQ(got.errors[0].Text().rfind("unable to decode OS probes: ", 0), 0u) << got.errors[0].Text();
}

TEST_F(FetchTest, RequestShape) {
  ASSERT_TRUE(Config(be_.Address() + "/").ok());
  ASSERT_TRUE(Probes().ok());
  auto reqs = be_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const json& r : reqs) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(r["headers"]["X-Quorvel-Discovery-User"], "alice@host");
    EXPECT_EQ(r["answer"], "200");  // the token was accepted
  }
  EXPECT_EQ(reqs[0]["path"], "/_quorvel/agentconfig");
  EXPECT_EQ(reqs[1]["path"], "/_quorvel/osprobes");
}

TEST_F(FetchTest, RefusalEndsAtOnceWithOneError) {
  for (int status : {401, 403}) {
    LogCapture logs;
    be_.SetFaults({{"agentconfig", {{"status", status}, {"body", "go away"}}}});
    const size_t before = be_.Requests("agentconfig").size();
    auto got = GetConfig(core::Context::Background(), "alice@host", be_.Address(), be_.Token(), client_);
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(be_.Requests("agentconfig").size(), before + 1) << "no second attempt";
    EXPECT_EQ(got.errors[0].Text(), (status == 401 ? "unauthorized: go away" : "forbidden: go away"));
    EXPECT_EQ(logs.Count({"Unable to communicate with backend. Retrying"}), 0);
  }
  // A token the backend does not accept.
  auto got = GetConfig(core::Context::Background(), "alice@host", be_.Address(), be_.Mint({{"exp", 1}}), client_);
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_TRUE(got.errors[0].Is(core::ErrUnauthorized()));
  EXPECT_EQ(got.errors[0].Text(), "unauthorized: invalid token: token is expired");
}

TEST_F(FetchTest, RecoveryAndExhaustion) {
  {
    LogCapture logs;
    be_.SetFaults({{"agentconfig", {{"status", 500}, {"count", 3}}}});
    auto got = Config();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(be_.Requests("agentconfig").size(), 4u);
    EXPECT_EQ(logs.Count({"INF Communication with ZUNO restored", "outage="}), 1) << logs.Text();
    EXPECT_EQ(logs.Count({"WRN Unable to communicate with backend. Retrying", "url=" + be_.Address()}), 1);
    EXPECT_EQ(logs.Count({"DBG Unable to contact backend api"}), 3);
  }
  {
    be_.SetFaults({{"osprobes", {{"status", 502}, {"body", "bad gateway"}}}});
    auto got = Probes();
    ASSERT_EQ(got.errors.size(), 4u);
    EXPECT_EQ(got.errors[0].Text(), "invalid status code. must be 200, got 502: bad gateway");
    EXPECT_TRUE(got.value.empty());
  }
  {
    // Statuses that asking again cannot improve end the fetch after one request.
    for (int status : {400, 404, 501}) {
      be_.SetFaults({{"osprobes", {{"status", status}, {"body", "no"}}}});
      const size_t before = be_.Requests("osprobes").size();
      auto got = Probes();
      ASSERT_EQ(got.errors.size(), 1u) << status;
      EXPECT_EQ(be_.Requests("osprobes").size(), before + 1) << status;
    }
  }
}

// The backend's Retry-After reaches the policy through the client: each 503 with
// "Retry-After: 1" is followed by a pause of one second at least.
TEST_F(FetchTest, RetryAfterFromTheBackendSetsThePause) {
  be_.SetFaults({{"agentconfig", {{"status", 503}, {"retryAfter", "1"}, {"count", 2}}}});
  std::vector<core::Duration> pauses;
  RetryRule rule = Recorded(FetchRetryRule(), 10ms, &pauses);
  rule.random = [] { return 0.0; };
  auto got = GetConfig(core::Context::Background(), "alice@host", be_.Address(), be_.Token(), client_, rule);
  ASSERT_TRUE(got.ok()) << got.errors[0].Text();
  EXPECT_EQ(pauses, (std::vector<core::Duration>{1s, 1s}));
  // A hostile value is ignored: the backoff alone sets the pause.
  pauses.clear();
  be_.SetFaults({{"agentconfig", {{"status", 503}, {"retryAfter", "-1; DROP"}, {"count", 1}}}});
  got = GetConfig(core::Context::Background(), "alice@host", be_.Address(), be_.Token(), client_, rule);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(pauses, (std::vector<core::Duration>{0s}));
}

TEST_F(FetchTest, CancellingDuringAnAttemptEndsTheFetchPromptly) {
  be_.SetFaults({{"agentconfig", {{"hang", true}}}});
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    for (int i = 0; i < 500 && be_.Requests("agentconfig").empty(); ++i) std::this_thread::sleep_for(10ms);
    cancel();
  });
  // The hanging attempt ends with the cancellation (not with its 120 s time limit), and
  // the cancelled context is found before a second attempt.
  auto got = GetConfig(ctx, "alice@host", be_.Address(), be_.Token(), client_);
  canceller.join();
  ASSERT_EQ(got.errors.size(), 2u);
  EXPECT_EQ(got.errors[0].Text().rfind("unable to send request: GET \"", 0), 0u) << got.errors[0].Text();
  EXPECT_TRUE(got.errors[0].Is(core::ErrCanceled()));
  EXPECT_TRUE(got.errors[1].SameAs(core::ErrCanceled()));
}

TEST_F(FetchTest, AttemptTimeLimit) {
  be_.SetFaults({{"agentconfig", {{"hang", true}}}});
  Call call{"GET", TrimmedURL(be_.Address(), kAgentConfigPath), be_.Token(), "alice@host", "", kAttemptTimeout};
  call.timeout = 200ms;
  auto res = SendCall(core::Context::Background(), client_, call);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(core::ErrDeadlineExceeded()));
  EXPECT_EQ(res.error().Text().rfind("unable to send request: ", 0), 0u);
  call.url = "::not a url";
  res = SendCall(core::Context::Background(), client_, call);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().Text().rfind("unable to build request: parse \"::not a url\"", 0), 0u) << res.error().Text();
}

}  // namespace
}  // namespace backend

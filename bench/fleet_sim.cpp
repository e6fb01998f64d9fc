// A fleet of agents started at once against one backend, simulated: each agent steps the
// run's own request sequence (app::RunSequence) with the run's own retry policy
// (backend::Decide, the start-up spread, Retry-After) over a simulated clock; the
// backend serves a fixed number of requests per second in order, refuses with 429 once
// its queue is full, and answers nothing during an outage. Prints the runs that failed,
// when the last report landed, the peak of requests per second, the requests of the
// minute after the outage and the peak of bundles per minute. Exits 1 when a goal given
// on the command line is missed.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "backend/retry_policy.h"
#include "core/duration.h"

namespace {

using Seconds = double;

Seconds ToSeconds(core::Duration d) { return std::chrono::duration<double>(d).count(); }
core::Duration FromSeconds(Seconds s) {
  return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(s));
}

struct Options {
  int agents = 100000;
  std::string startWindow = "60s";
  double capacity = 2000;    // requests served per second
  double queue = 2000;       // requests waiting at most; more are refused with 429
  std::string outageStart = "30s";
  std::string outage = "5m";
  std::string retryAfter;    // sent with each 429 ("" for none)
  std::string startSpread = "0s";
  std::string budget = "15m";
  std::string base = core::FormatDuration(backend::kRetryBase);
  std::string cap = core::FormatDuration(backend::kRetryCap);
  std::string latency = "50ms";        // network time of one answer
  std::string attemptTimeout = "15s";  // a client gives up on an answer after this
  std::string scanMin = "6s";          // the scan and the report's delay (1 to 60 s) before the report
  std::string scanMax = "65s";
  std::string diagnostics = "15s";     // the diagnostics before the bundle
  uint64_t seed = 1;
  // Goals; negative: not checked.
  double maxFailed = -1;
  std::string maxLastReport;
  double maxPeak = -1;
};

enum class EventKind : uint8_t { kWake, kAnswer };

struct Event {
  Seconds t;
  uint32_t agent;
  EventKind kind;
  backend::AttemptClass outcome;
  bool retryAfter;
  bool operator>(const Event& o) const { return t > o.t; }
};

core::Duration Parse(const std::string& text, const char* what) {
  auto d = core::ParseDuration(text);
  if (!d.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, d.error().Text().c_str());
    std::exit(2);
  }
  return *d;
}

struct Results {
  int failed = 0;
  int completed = 0;
  Seconds lastReport = 0;
  int reportsLanded = 0;
  uint64_t requests = 0;
  uint64_t peakPerSecond = 0;
  Seconds peakAt = 0;
  uint64_t peakWhileUp = 0;  // outside the outage, when requests reach a working backend
  Seconds peakWhileUpAt = 0;
  uint64_t minuteAfterOutage = 0;
  uint64_t peakBundlesPerMinute = 0;
  uint64_t refused = 0;  // 429
  Seconds end = 0;
};

Results Simulate(const Options& o) {
  const Seconds window = ToSeconds(Parse(o.startWindow, "--start-window"));
  const Seconds outageStart = ToSeconds(Parse(o.outageStart, "--outage-start"));
  const Seconds outageEnd = outageStart + ToSeconds(Parse(o.outage, "--outage"));
  const Seconds latency = ToSeconds(Parse(o.latency, "--latency"));
  const Seconds attemptTimeout = ToSeconds(Parse(o.attemptTimeout, "--attempt-timeout"));
  const Seconds scanMin = ToSeconds(Parse(o.scanMin, "--scan-min"));
  const Seconds scanMax = ToSeconds(Parse(o.scanMax, "--scan-max"));
  std::optional<core::Duration> hint;
  if (!o.retryAfter.empty()) hint = Parse(o.retryAfter, "--retry-after");

  std::mt19937_64 gen(o.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const backend::RandomSource random = [&] { return unit(gen); };

  app::RunSequenceOptions base;
  base.policy = backend::RetryPolicy{Parse(o.base, "--base"), Parse(o.cap, "--cap"), Parse(o.budget, "--budget")};
  base.startSpread = Parse(o.startSpread, "--start-spread");
  base.diagnosticsTime = Parse(o.diagnostics, "--diagnostics");
  base.stopPingBudget = std::chrono::minutes(1);

  std::vector<app::RunSequence> runs;
  runs.reserve(size_t(o.agents));
  std::vector<Seconds> opStart(size_t(o.agents), 0);
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
  for (int a = 0; a < o.agents; ++a) {
    app::RunSequenceOptions mine = base;
    mine.scanTime = FromSeconds(scanMin + (scanMax - scanMin) * unit(gen));
    runs.emplace_back(mine, random);
    const Seconds started = window * unit(gen);
    const app::RunAction first = runs.back().Start();
    events.push({started + ToSeconds(first.wait), uint32_t(a), EventKind::kWake, backend::AttemptClass::kSuccess, false});
  }

  Results r;
  std::vector<uint64_t> perSecond;
  std::vector<uint64_t> bundlesPerMinute;
  auto count = [](std::vector<uint64_t>& buckets, size_t at) {
    if (at >= buckets.size()) buckets.resize(at + 1, 0);
    ++buckets[at];
  };
  Seconds serverFree = 0;

  // Sends the agent's current request at `t`: the backend's answer becomes an event.
  auto send = [&](uint32_t a, Seconds t) {
    app::RunSequence& run = runs[a];
    if (run.FirstAttempt()) opStart[a] = t;
    ++r.requests;
    count(perSecond, size_t(t));
    Event answer{t + latency, a, EventKind::kAnswer, backend::AttemptClass::kRetryable, false};
    if (t >= outageStart && t < outageEnd) {
      events.push(answer);  // connection refused
      return;
    }
    serverFree = std::max(serverFree, t);
    const double waiting = (serverFree - t) * o.capacity;
    if (waiting >= o.queue) {
      ++r.refused;
      answer.retryAfter = hint.has_value();
      events.push(answer);
      return;
    }
    serverFree += 1.0 / o.capacity;
    if (serverFree - t > attemptTimeout) {
      answer.t = t + attemptTimeout;  // the client gives up; the server still does the work
      events.push(answer);
      return;
    }
    answer.t = serverFree + latency;
    answer.outcome = backend::AttemptClass::kSuccess;
    events.push(answer);
  };

  while (!events.empty()) {
    const Event e = events.top();
    events.pop();
    app::RunSequence& run = runs[e.agent];
    app::RunAction next;
    if (e.kind == EventKind::kWake) {
      next = run.Resume();
    } else {
      const app::RunRequest request = run.Current();
      if (e.outcome == backend::AttemptClass::kSuccess && request == app::RunRequest::kReport) {
        r.lastReport = std::max(r.lastReport, e.t);
        ++r.reportsLanded;
      }
      if (e.outcome == backend::AttemptClass::kSuccess && request == app::RunRequest::kBundle) {
        count(bundlesPerMinute, size_t(e.t / 60));
      }
      next = run.OnAnswer(e.outcome, e.retryAfter ? hint : std::nullopt, FromSeconds(e.t - opStart[e.agent]));
    }
    switch (next.kind) {
      case app::RunAction::Kind::kRequest:
        send(e.agent, e.t);
        break;
      case app::RunAction::Kind::kWait:
        events.push({e.t + ToSeconds(next.wait), e.agent, EventKind::kWake, backend::AttemptClass::kSuccess, false});
        break;
      case app::RunAction::Kind::kDone:
        if (next.status != 0) ++r.failed;
        ++r.completed;
        r.end = std::max(r.end, e.t);
        break;
    }
  }

  for (size_t s = 0; s < perSecond.size(); ++s) {
    if (perSecond[s] > r.peakPerSecond) {
      r.peakPerSecond = perSecond[s];
      r.peakAt = Seconds(s);
    }
    const bool down = Seconds(s) + 1 > outageStart && Seconds(s) < outageEnd;
    if (!down && perSecond[s] > r.peakWhileUp) {
      r.peakWhileUp = perSecond[s];
      r.peakWhileUpAt = Seconds(s);
    }
  }
  for (size_t s = size_t(outageEnd); s < size_t(outageEnd) + 60 && s < perSecond.size(); ++s) {
    r.minuteAfterOutage += perSecond[s];
  }
  for (uint64_t n : bundlesPerMinute) r.peakBundlesPerMinute = std::max(r.peakBundlesPerMinute, n);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App cli{"Simulates a fleet of discover runs against a backend of fixed capacity with an outage."};
  cli.add_option("--agents", o.agents, "Number of agents")->check(CLI::Range(1, 10000000));
  cli.add_option("--start-window", o.startWindow, "The agents start uniformly within this");
  cli.add_option("--capacity", o.capacity, "Requests the backend serves per second")->check(CLI::PositiveNumber);
  cli.add_option("--queue", o.queue, "Requests waiting at most; more are refused with 429")->check(CLI::NonNegativeNumber);
  cli.add_option("--outage-start", o.outageStart, "When the outage begins");
  cli.add_option("--outage", o.outage, "How long the backend answers nothing (0s: no outage)");
  cli.add_option("--retry-after", o.retryAfter, "Retry-After sent with each 429 (default: none)");
  cli.add_option("--start-spread", o.startSpread, "The agents' --start-spread");
  cli.add_option("--retry-budget", o.budget, "The agents' --retry-budget");
  cli.add_option("--base", o.base, "The policy's first backoff ceiling");
  cli.add_option("--cap", o.cap, "The policy's largest backoff ceiling");
  cli.add_option("--latency", o.latency, "Network time of one answer");
  cli.add_option("--scan-min", o.scanMin, "Shortest time from the first ping to the report");
  cli.add_option("--scan-max", o.scanMax, "Longest time from the first ping to the report");
  cli.add_option("--diagnostics", o.diagnostics, "Time of the diagnostics before the bundle");
  cli.add_option("--seed", o.seed, "Seed of the random source");
  cli.add_option("--max-failed", o.maxFailed, "Goal: at most this many failed runs");
  cli.add_option("--max-last-report", o.maxLastReport, "Goal: the last report lands within this");
  cli.add_option("--max-peak", o.maxPeak, "Goal: at most this many requests in any second");
  CLI11_PARSE(cli, argc, argv);

  const std::clock_t cpu = std::clock();
  const Results r = Simulate(o);
  const double cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;

  std::printf("agents %d, started within %s, start spread %s, backend %.0f req/s (queue %.0f), outage %s from %s, "
              "Retry-After %s, policy base %s cap %s budget %s\n",
              o.agents, o.startWindow.c_str(), o.startSpread.c_str(), o.capacity, o.queue, o.outage.c_str(),
              o.outageStart.c_str(), o.retryAfter.empty() ? "none" : o.retryAfter.c_str(), o.base.c_str(),
              o.cap.c_str(), o.budget.c_str());
  std::printf("runs failed:                      %d of %d\n", r.failed, r.completed);
  std::printf("reports landed:                   %d\n", r.reportsLanded);
  std::printf("last report landed after:         %s\n", core::FormatDuration(FromSeconds(r.lastReport)).c_str());
  std::printf("peak requests per second:         %llu (at %s; %.2f x capacity)\n",
              static_cast<unsigned long long>(r.peakPerSecond), core::FormatDuration(FromSeconds(r.peakAt)).c_str(),
              double(r.peakPerSecond) / o.capacity);
  std::printf("peak requests per second, backend up: %llu (at %s; %.2f x capacity)\n",
              static_cast<unsigned long long>(r.peakWhileUp), core::FormatDuration(FromSeconds(r.peakWhileUpAt)).c_str(),
              double(r.peakWhileUp) / o.capacity);
  std::printf("requests in the minute after the outage: %llu (%.2f x capacity)\n",
              static_cast<unsigned long long>(r.minuteAfterOutage), double(r.minuteAfterOutage) / (60 * o.capacity));
  std::printf("peak bundles per minute:          %llu\n", static_cast<unsigned long long>(r.peakBundlesPerMinute));
  std::printf("requests in all: %llu (%llu refused with 429); last run ended after %s; %.2f s CPU\n",
              static_cast<unsigned long long>(r.requests), static_cast<unsigned long long>(r.refused),
              core::FormatDuration(FromSeconds(r.end)).c_str(), cpuSeconds);

  bool missed = false;
  if (o.maxFailed >= 0 && r.failed > o.maxFailed) missed = true;
  if (!o.maxLastReport.empty() && FromSeconds(r.lastReport) > Parse(o.maxLastReport, "--max-last-report")) missed = true;
  if (o.maxPeak >= 0 && double(r.peakPerSecond) > o.maxPeak) missed = true;
  if (missed) std::printf("GOAL MISSED\n");
  return missed ? 1 : 0;
}

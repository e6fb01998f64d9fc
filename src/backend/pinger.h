// The liveness pinger: posts the agent's status to the backend at once when started
// and then once per ping interval, posts a last "Stopped" status when told to stop,
// and publishes the outcome of every ping through its Notifier.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backend/pauser.h"
#include "backend/protocol.h"
#include "backend/records.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/notifier.h"

namespace backend {

class Client;

// The outcome of one ping.
struct PingInfo {
  AgentStatusValue Status;  // the status the ping carried
  std::string Msg;          // left empty by the pinger
  core::Error Err;          // the ping's error after its retries; empty on success
};

// Returns the current bearer token text.
using TokenSource = std::function<std::string()>;
// Returns the current agent configuration, or why there is none.
using AgentConfigFunc = std::function<core::Result<AgentConfig>()>;

// The interval the ping loop starts with.
inline constexpr core::Duration kDefaultPingInterval = std::chrono::minutes(10);

// The ping jitter: a whole number of seconds from 0 to 59, drawn once per process and
// added to every ping interval. No I/O.
core::Duration PingJitter();

// The agent version sent with each ping: "VERSION COMMIT (OS/ARCH)" with the build's
// release name and commit and the host's operating system and architecture. No I/O.
std::string CurrentVersion();

// The ping interval to use next: the configuration's PingInterval parsed as a
// duration, or `current` when the configuration cannot be had or its interval does
// not parse (both logged at Warn). Asks `cfgFunc` once.
core::Duration GetInterval(const AgentConfigFunc& cfgFunc, core::Duration current);

// The ping loop's longest stop ping: it holds the end of the process, so it never waits
// out a whole retry budget.
inline constexpr core::Duration kStopPingBudget = std::chrono::minutes(1);

// What a pinger is made from.
struct PingerOptions {
  std::string baseURL;  // the ping path is appended to it unchanged
  std::string username;
  std::string hostname;
  TokenSource tokenFunc;
  const Client* client = nullptr;  // borrowed; must outlive the pinger
  AgentConfigFunc cfgFunc;
  Pauser* pauser = nullptr;  // borrowed; may be null
  // The retries of every ping; the stop ping's budget is at most kStopPingBudget.
  RetryRule retry = PingRetryRule(RunRetryPolicy());
};

class Pinger {
 public:
  // Waits used by the ping loop; the defaults are the production values.
  struct Timing {
    core::Duration jitter = PingJitter();
    core::Duration initialInterval = kDefaultPingInterval;
  };

  // See NewPinger.
  explicit Pinger(PingerOptions options);
  // Stops the pinger if it still runs (as a cancellation of the run context would)
  // and waits for the stop ping and every thread of the pinger. Blocks.
  ~Pinger();
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  // Replaces the waits of the ping loop. Call before Start.
  void SetTiming(const Timing& timing) { timing_ = timing; }

  // Starts pinging on a thread of its own (plus the pause watcher when a Pauser is
  // attached) and returns at once. The end of `ctx` is the order to stop. Call once.
  void Start(const core::Context& ctx);

  // Makes the stop ping a single attempt without retries, for a run that has already
  // failed and should end without waiting out the retry pauses. Thread-safe; takes
  // effect when called before the end of the run context.
  void SendStopPingOnce() { stopPingOnce_ = true; }

  // Ends once the stop ping has been sent (or has failed) and published. Never ends
  // when Start was not called.
  const core::Context& StopCtx() const { return stopCtx_; }

  // Waits until a ping's outcome is published (one published since the last wait ends
  // it at once); returns the context's error when it ends first. Blocks.
  [[nodiscard]] core::Error WaitOutcome(const core::Context& ctx) { return outcome_.WaitNotify(ctx); }
  // The last published ping outcome; empty before the first.
  std::optional<PingInfo> LastOutcome() const { return outcome_.Get(); }

  // One ping with its retries under `ctx`; returns the last attempt's error, or
  // "unable to encode agent: ..." without any request. Blocks (network); never runs
  // twice at the same time.
  [[nodiscard]] core::Error Send(const core::Context& ctx);

 private:
  // Pings once under the send lock and returns what to publish; failures are logged
  // with `failureMessage`.
  PingInfo PingAndReport(const core::Context& ctx);
  core::Error SendLocked(const core::Context& ctx, const RetryRule& rule);
  void PingLoop(const core::Context& ctx);
  void PauseWatcher(const core::Context& ctx, std::shared_ptr<PauseQueue> queue);

  core::Notifier<PingInfo> outcome_;  // where each ping's outcome is published
  std::mutex sendMu_;  // held for a whole send; guards agentMessage_ and agentStatus_
  std::string agentMessage_;
  AgentStatusValue agentStatus_;
  const PingerOptions options_;
  const jsonmodel::Instant start_;
  core::Context stopCtx_;
  core::CancelFunc stopCancel_;

  Timing timing_;
  std::atomic<bool> stopPingOnce_{false};
  core::CancelFunc loopCancel_;
  std::thread loopThread_;
  std::thread watcherThread_;
};

// A pinger with status "Alive", an empty message, the current time as its start and a
// new Notifier. No I/O.
std::unique_ptr<Pinger> NewPinger(PingerOptions options);

}  // namespace backend

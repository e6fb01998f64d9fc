// The run driver: one discovery run from the identity token to the log upload. It reads
// the token, then steps the run's request sequence (app/run_sequence.h): fetches the
// configuration, starts the liveness pinger and waits for its first answer, scans the
// machine once and posts the report, runs the diagnostics, uploads the log bundle and
// stops the pinger.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/run_sequence.h"
#include "backend/config.h"
#include "backend/http_client.h"
#include "backend/records.h"
#include "backend/retry_policy.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "identity/token.h"
#include "logging/bundle.h"
#include "scanner/scanner.h"

namespace app {

// Applies the command line's overrides to the configuration just retrieved.
using ConfigCallback = std::function<void(backend::Configuration&)>;

// What a ping published.
struct PingOutcome {
  std::string status;
  core::Error err;
};

// The liveness pinger as the run drives it.
class RunPinger {
 public:
  virtual ~RunPinger() = default;
  // Starts the ping loop, which runs until `ctx` ends. Returns at once.
  virtual void Start(const core::Context& ctx) = 0;
  // Waits for the pinger's next publication signal and consumes it. Returns an empty
  // error when a signal was taken, ctx.Err() when `ctx` ended first. Blocks.
  virtual core::Error WaitNotify(const core::Context& ctx) = 0;
  // The latest published outcome, or nullopt when none was published.
  virtual std::optional<PingOutcome> Latest() const = 0;
  // A context that ends once the ping loop has stopped (after its stop ping).
  virtual core::Context Stopped() const = 0;
  // Makes the stop ping a single attempt; called when the run fails before it stops
  // the pinger.
  virtual void SendStopPingOnce() = 0;
};

// How a run paces its backend requests.
struct RunPacing {
  // The time budget of each backend operation (all its attempts and pauses).
  core::Duration retryBudget = backend::kDefaultRetryBudget;
  // The first backend request waits a time drawn from [0, startSpread).
  core::Duration startSpread{0};
};

// What the start-up requests are made with.
struct FetchParams {
  const backend::Client* client = nullptr;  // the start-up client (StartupClientOptions)
  std::string agentName;                    // the discovery-user value
  std::string token;                        // the bearer credential
  backend::RetryPolicy retry;
};

// What the pinger is made from.
struct PingerParams {
  std::string backendURL;
  std::string username;
  std::string hostname;
  std::function<std::string()> tokenFunc;
  const backend::Client* client = nullptr;
  std::function<backend::AgentConfig()> agentConfigFunc;
  backend::RetryPolicy retry;
};

// What the log bundle is made from and where it goes: the archive's options (all but
// the uploader) and what the uploader is made from.
struct BundleParams {
  logging::SaveOptions save;
  std::string backendURL;
  std::string token;
  backend::TLSConfig tls;
  backend::RetryPolicy retry;
};

// The components a run calls, in the order it calls them. Tests replace them.
struct RunnerDeps {
  std::function<core::Result<identity::TokenFile>(const core::Context&)> readToken;
  std::function<std::string()> tokenFilePath;
  // The three start-up requests, each with its retries, at the address given: the
  // information document (at the token's issuer), the agent configuration and the OS
  // probes (at the backend the document names).
  std::function<core::Result<backend::Info>(const core::Context&, const std::string& apiURL, const FetchParams&)>
      getInfo;
  std::function<core::Result<std::optional<backend::AgentConfig>>(const core::Context&, const std::string& baseURL,
                                                                  const FetchParams&)>
      getAgentConfig;
  std::function<core::Result<backend::OSProbesList>(const core::Context&, const std::string& baseURL,
                                                    const FetchParams&)>
      getOSProbes;
  std::function<std::unique_ptr<RunPinger>(const PingerParams&)> newPinger;
  // Builds the scanner from `options` and runs its scan cycle once (report included),
  // with the user and configuration of `source`. Blocks.
  std::function<core::Error(const core::Context&, scanner::ScannerOptions options, scanner::ConfigSource source)>
      scanOnce;
  std::function<std::string()> logDir;
  std::function<void(const core::Context&, const std::string& logDir, const std::string& connectionAddress)>
      runChecks;
  std::function<core::Result<std::string>(const core::Context&, const BundleParams&)> saveBundle;
  std::function<std::chrono::system_clock::time_point()> now;
  // The retry policy of the run's requests for a budget (base and cap of the policy).
  std::function<backend::RetryPolicy(core::Duration budget)> retryPolicy;
  // Draws the start-up wait.
  backend::RandomSource random;
  // Waits the start-up spread; returns the context's error when it ends first.
  std::function<core::Error(const core::Context&, core::Duration)> wait;
};

// The real components.
RunnerDeps DefaultRunnerDeps();

// Time limit of the diagnostics.
inline constexpr core::Duration kDiagnosticsTimeout = std::chrono::seconds(15);
// Default interval handed to the scanner.
inline constexpr core::Duration kScannerDefaultInterval = std::chrono::seconds(10);

// "discover_logs_MM-DD-YYYY_HH-MM-SS.tar.gz" for the local time of `t`. No I/O.
std::string BundleName(std::chrono::system_clock::time_point t);

// What a run reports about the machine and how it reaches the backend.
struct RunnerOptions {
  std::string hostname{};
  std::string machineID{};
  std::string username{};
  std::shared_ptr<const backend::TLSConfig> tlsConfig{};  // null: the system's trust store
  // The scan throttle of the command line or the configuration file, which wins over
  // the backend's; nullopt: the backend's.
  std::optional<core::Duration> scanThrottle{};
  // The retry budget and the start-up spread of its backend requests.
  RunPacing pacing{};
};

class Runner {
 public:
  explicit Runner(RunnerOptions options, RunnerDeps deps = DefaultRunnerDeps());

  // Runs one discovery. Returns the context's error when `ctx` ends during the start-up
  // spread or the wait for the first ping, no error after a completed scan (its report
  // accepted) whatever the diagnostics and the upload gave, else the step's error. The
  // pinger is stopped and waited for on every path out once started. Blocks for the
  // whole run.
  [[nodiscard]] core::Error Run(const core::Context& ctx, const ConfigCallback& onConfig);

 private:
  // What the steps of one run hand on to each other.
  struct RunState;

  // The scan throttle: the options' when given, else the configuration's (none, with a
  // warning record, when it does not parse).
  core::Duration ScanThrottle(const backend::Configuration& cfg) const;
  // Makes one request of the sequence with all its retries; its error when it failed.
  core::Error Request(const core::Context& ctx, RunState& st, RunRequest request);
  // Does the local work a wait of the sequence stands for; the context's error when the
  // start-up wait is cut short.
  core::Error LocalWork(const core::Context& ctx, RunState& st, const RunAction& wait);
  core::Error FetchConfiguration(const core::Context& ctx, RunState& st, RunRequest request);
  core::Error FirstPing(const core::Context& ctx, RunState& st);
  core::Error ScanAndReport(const core::Context& ctx, RunState& st);
  core::Error UploadBundle(const core::Context& ctx, RunState& st);

  std::string apiURL_;
  std::string organization_;
  std::string hostname_;
  std::string machineID_;
  std::string username_;
  std::shared_ptr<const backend::TLSConfig> tlsConfig_;
  std::optional<core::Duration> scanThrottle_;
  RunnerDeps deps_;
  RunPacing pacing_;
};

}  // namespace app

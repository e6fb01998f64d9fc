// The discovery scanner: finds the AI applications, MCP servers, skills, extensions and
// processes that a probe list names, in every user profile of this machine, and turns
// what it found for one user into a discovery report. Its findings and their lock are
// its own; callers see reports.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/protocol.h"
#include "backend/records.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace backend {
class Client;
struct Configuration;
}  // namespace backend

namespace platform {
class FileSystem;
class ProcessLister;
}  // namespace platform

namespace scanner {

template <typename Key>
class ExpiringLRU;
// The process-wide cache of files the lookups pass over until their entry expires.
using IgnoreList = ExpiringLRU<std::string>;

struct ScanState;

// Returns the current bearer token text.
using TokenFunc = std::function<std::string()>;

// How a Scanner is built. Only what a report is posted with is needed by the scan
// cycle; a lookup alone (ScanOnce) needs the report header at most.
struct ScannerOptions {
  std::string backendURL;             // where the scan cycle posts reports
  std::string username;               // the user header of the post
  TokenFunc tokenFunc;                // the bearer token of the post
  backend::Client* client = nullptr;  // the post's client; borrowed, outlives the Scanner
  core::Duration defaultInterval = std::chrono::seconds(10);  // lookup interval when none is configured
  std::string hostname;                                       // report header
  std::string machineID;                                      // report header
  core::Duration scanThrottle{0};  // pause before each unit of lookup work; 0: none
  // The retry policy of the report's post (its budget from the run).
  backend::RetryPolicy reportRetry = backend::RunRetryPolicy();
  // The file system, the process list and the ignore list of the lookups; null: the
  // host's and the process's. Borrowed; they outlive the Scanner.
  const platform::FileSystem* fileSystem = nullptr;
  const platform::ProcessLister* processLister = nullptr;
  IgnoreList* ignoreList = nullptr;
};

// The scan throttle that `text` names ("50ms"; empty text: no pause). Fails on text
// that is not a duration, or a negative one. Pure.
[[nodiscard]] core::Result<core::Duration> ParseScanThrottle(std::string_view text);

// What the configuration source of the scan cycle returns: the user name to report for
// (empty while no user is available) and the run's configuration (may be null).
struct ScanSettings {
  std::string username;
  std::shared_ptr<const backend::Configuration> config;
};

// Asked by the scan cycle at its start, before each later lookup pass and at each
// report tick.
using ConfigSource = std::function<ScanSettings()>;
// Receives the error of every failed report.
using SendFailureFunc = std::function<void(const core::Error&)>;

class Scanner {
 public:
  explicit Scanner(ScannerOptions options);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // One lookup pass over `probes` in every profile, and the report of `user` from what
  // it found: the header alone (OS, host, machine, user in lower case) when nothing was
  // found. Posts nothing. Blocks (file I/O, throttle, WSL).
  [[nodiscard]] backend::AgentDiscovery ScanOnce(const core::Context& ctx, const backend::OSProbesList& probes,
                                                 const std::string& user);

  // The scan cycle of a run: one lookup pass and one successful report post (none when
  // nothing was found), with the user and configuration from `source`; the post is
  // retried under the report's retry policy. Returns the first error of the cycle
  // ("scanner lookup hit a panic; please check logs", the report's error when its post
  // failed for good) or the error of `ctx` when it ended first. `onSendFailure` may be
  // empty. Blocks.
  [[nodiscard]] core::Error RunCycleOnce(const core::Context& ctx, ConfigSource source,
                                         SendFailureFunc onSendFailure = {});

  // The report of `user` from what the lookups found and no report has yet taken;
  // nullopt when nothing. Takes the Scanner's lock.
  [[nodiscard]] std::optional<backend::AgentDiscovery> Report(const std::string& user) const;

 private:
  std::unique_ptr<ScanState> state_;
};

// The system drive root: "SystemDrive" with a separator, or the host's root.
std::string SystemDriveRoot();

}  // namespace scanner

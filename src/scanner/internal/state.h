// The scanner's state: what the lookups found on this machine, keyed by user and
// application, with the settings every lookup needs and the lock that guards them;
// and the scanner's process-wide state (the ignore list and the report jitter). Owned
// by a scanner::Scanner; the lookups, the scan cycle and the report work on it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/duration.h"
#include "scanner/internal/expiring_lru.h"
#include "scanner/scanner.h"

namespace backend {
struct AgentDiscoveredMCP;
struct AgentDiscoveredSkill;
class Client;
}  // namespace backend

namespace platform {
class FileSystem;
class ProcessLister;
}  // namespace platform

namespace scanner {

// A set of strings (values carry nothing); ordered so that reports are repeatable.
using StringSet = std::set<std::string>;
// user -> application -> set of strings.
using UserAppStrings = std::map<std::string, std::map<std::string, StringSet>>;
// user -> application -> key -> MCP server.
using UserAppMCPServers =
    std::map<std::string, std::map<std::string, std::map<std::string, std::shared_ptr<backend::AgentDiscoveredMCP>>>>;
// user -> application -> key -> skill.
using UserAppSkills =
    std::map<std::string, std::map<std::string, std::map<std::string, std::shared_ptr<backend::AgentDiscoveredSkill>>>>;

// Capacity of the ignore list.
inline constexpr size_t kIgnoreListCapacity = 1024;
// How long a file whose extraction failed stays on the ignore list.
inline constexpr std::chrono::hours kIgnoreFailedFor{720};
// How long an MCP or skill file found empty stays on the ignore list.
inline constexpr std::chrono::hours kIgnoreEmptyFor{24};
// The largest file any lookup reads; larger ones are passed over.
inline constexpr uint64_t kMaxReadBytes = 64ull << 20;

// The ignore list shared by every Scanner of the process. Thread-safe.
IgnoreList& PackageIgnoreList();
// The report jitter: a whole number of seconds from 1 to 60, drawn once per process,
// unless TAVENRICK_REPORT_JITTER fixes it.
core::Duration ReportJitter();
// The environment variable that fixes the report jitter, for demos and tests.
inline constexpr const char* kReportJitterEnv = "TAVENRICK_REPORT_JITTER";
// The longest delay the variable may fix.
inline constexpr core::Duration kMaxFixedReportJitter = std::chrono::seconds(60);
// The jitter that the variable's value `text` fixes: its duration when it parses and
// lies within 0 to kMaxFixedReportJitter, else nullopt (the jitter is then drawn). Pure.
std::optional<core::Duration> FixedReportJitter(std::string_view text);
// The jitter for the variable's value `envValue` (nullopt: unset): the fixed one, or a
// drawn one (a whole number of seconds from 1 to 60), with a warning record when a
// value was set but is not accepted.
core::Duration ReportJitterFrom(std::optional<std::string_view> envValue);

// The scanner's state. The lock `mu` guards `skipOSMethods` and the five tables; the
// scan cycle holds it for a whole lookup pass and a whole report, and the lookups run
// under it without taking it. The other fields are set by NewScanState and only read
// afterwards.
struct ScanState {
  std::string baseURL;
  backend::Client* client = nullptr;  // not owned; may be null
  core::Duration defaultInterval{0};
  std::string hostname;
  std::string machineID;
  core::Duration scanThrottle{0};
  backend::RetryPolicy reportRetry;
  bool skipOSMethods = false;
  TokenFunc tokenFunc;
  std::string username;

  UserAppStrings userToAppToInstallPaths;
  UserAppMCPServers userToAppToMCPServers;
  UserAppStrings userToAppToPlugins;
  UserAppSkills userToAppToSkills;
  std::map<std::string, StringSet> userToProcesses;

  std::mutex mu;

  // The file system, the process list and the ignore list the lookups use: the host's
  // and the package's by default; tests put fakes here before a lookup runs.
  const platform::FileSystem* fs = nullptr;
  const platform::ProcessLister* processes = nullptr;
  IgnoreList* ignoreList = nullptr;

  // Told the probe type of each lookup of a profile as it starts ("unclaimed" for the
  // pass over unclaimed MCP files, "" once the profile's lookups are over). Empty
  // unless an observer (the benchmark) attributes the lookups' file-system work.
  std::function<void(std::string_view probeType)> onLookupStart;
};

// Sleeps `d` when it is positive, or until `ctx` ends: the scan throttle's pause. Blocks.
void Pause(const core::Context& ctx, core::Duration d);

// A state with empty tables and the settings of `options`: the host's file system and
// process list and the process's ignore list unless the options name others.
std::unique_ptr<ScanState> NewScanState(const ScannerOptions& options);

// The key of a user or an application in the tables: the name in lower case.
std::string TableKey(std::string_view name);

}  // namespace scanner

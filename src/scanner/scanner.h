// The Scanner: what the discovery scanner found on this machine, keyed by user and
// application, with the settings every lookup needs and the lock that guards them;
// and the scanner's process-wide state (the ignore list and the report jitter).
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
#include "scanner/expiring_lru.h"

namespace backend {
struct AgentDiscoveredMCP;
struct AgentDiscoveredSkill;
class Client;
}  // namespace backend

namespace exec {
class IPCServer;
struct RunCommandChan;
}  // namespace exec

namespace platform {
class FileSystem;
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

// The process-wide cache of files the lookups pass over until their entry expires.
using IgnoreList = ExpiringLRU<std::string>;

// Capacity of the ignore list.
inline constexpr size_t kIgnoreListCapacity = 1024;
// How long a file whose extraction failed stays on the ignore list.
inline constexpr std::chrono::hours kIgnoreFailedFor{720};
// How long an MCP or skill file found empty stays on the ignore list.
inline constexpr std::chrono::hours kIgnoreEmptyFor{24};
// The largest file any lookup reads; larger ones are passed over.
inline constexpr uint64_t kMaxReadBytes = 64ull << 20;

// The ignore list shared by every Scanner of the process. Thread-safe.
IgnoreList& packageIgnoreList();
// The report jitter: a whole number of seconds from 1 to 60, drawn once per process,
// unless TAVENRICK_REPORT_JITTER fixes it.
core::Duration reportJitter();
// The environment variable that fixes the report jitter, for demos and tests.
inline constexpr const char* kReportJitterEnv = "TAVENRICK_REPORT_JITTER";
// The longest delay the variable may fix.
inline constexpr core::Duration kMaxFixedReportJitter = std::chrono::seconds(60);
// The jitter that the variable's value `text` fixes: its duration when it parses and
// lies within 0 to kMaxFixedReportJitter, else nullopt (the jitter is then drawn). Pure.
std::optional<core::Duration> fixedReportJitter(std::string_view text);
// The jitter for the variable's value `envValue` (nullopt: unset): the fixed one, or a
// drawn one (a whole number of seconds from 1 to 60), with a warning record when a
// value was set but is not accepted.
core::Duration reportJitterFrom(std::optional<std::string_view> envValue);

// Returns the current bearer token text.
using TokenFunc = std::function<std::string()>;

// The scanner's state. The lock `mu` guards `skipOSMethods` and the five tables; the
// scan cycle holds it for a whole lookup pass and a whole report, and the lookups run
// under it without taking it. The other fields are set by New and only read afterwards.
struct Scanner {
  std::string baseURL;
  backend::Client* client = nullptr;  // not owned; may be null
  core::Duration defaultInterval{0};
  std::string hostname;
  std::string machineID;
  core::Duration scanThrottle{0};
  exec::RunCommandChan* sharedCommandChan = nullptr;  // not owned; may be null
  bool skipOSMethods = false;
  exec::IPCServer* systrayServer = nullptr;  // not owned; null means commands run locally
  TokenFunc tokenFunc;
  std::string username;

  UserAppStrings userToAppToInstallPaths;
  UserAppMCPServers userToAppToMCPServers;
  UserAppStrings userToAppToPlugins;
  UserAppSkills userToAppToSkills;
  std::map<std::string, StringSet> userToProcesses;

  std::mutex mu;

  // The file system and the ignore list the lookups use: the host's and the package's
  // by default; tests put fakes here before a lookup runs.
  const platform::FileSystem* fs = nullptr;
  IgnoreList* ignoreList = nullptr;

  // The context of the running lookup pass (set by the scan cycle with the lock held);
  // pauses end early when it ends.
  core::Context passCtx;

  // The probe type of the lookup running ("App", "MCP", "Skill", "PluginIDE",
  // "PluginBrowser"; "unclaimed" for the pass over unclaimed MCP files), so that a
  // file-system observer such as the benchmark can tell the lookups' work apart.
  std::string lookupKind;

  // Sleeps `d` when it is positive, or until `passCtx` ends. Blocks.
  void pause(core::Duration d) const;
};

// Builds a Scanner with empty tables. `scanThrottle` is duration text ("50ms"); text
// that does not parse gives no pause. Pointers are borrowed and may be null.
std::unique_ptr<Scanner> New(std::string baseURL, std::string username, TokenFunc tokenFunc,
                             backend::Client* client, core::Duration defaultInterval, std::string hostname,
                             std::string machineID, exec::IPCServer* systrayServer,
                             exec::RunCommandChan* sharedCommandChan, std::string_view scanThrottle);

// The key of a user or an application in the tables: the name in lower case.
std::string tableKey(std::string_view name);

}  // namespace scanner

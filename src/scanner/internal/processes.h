// Running processes: which of the host's processes (and of those inside WSL) belong
// to the AI tools the backend asks about, and who runs them.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "platform/processes.h"
#include "scanner/internal/state.h"
#include "scanner/internal/wsl.h"

namespace scanner {

// One process seen inside WSL.
struct processInfo {
  std::string Name;     // last path element of the executable, leading "-" and "@" removed
  std::string Cmdline;  // the rest of the command line after the executable
};

// The process names asked for, lower-cased, each also with ".exe" appended when it
// does not end in it. Keeps insertion order so "the first wanted name" is stable.
class WantedNames {
 public:
  WantedNames() = default;
  explicit WantedNames(const std::vector<std::string>& names);

  bool Contains(const std::string& name) const { return set_.count(name) != 0; }
  // The first wanted name (in insertion order) occurring anywhere in `text`; empty
  // when none does.
  std::string FirstIn(std::string_view text) const;
  const std::vector<std::string>& Names() const { return order_; }

 private:
  void Add(std::string name);
  std::vector<std::string> order_;
  std::unordered_set<std::string> set_;
};

// The names whose processes are matched by their command line instead ("node", "node.exe").
bool IsCommandLineMatched(const std::string& lowerName);

// Whether `program` (a path or a name; letter case and a ".exe" ending not significant)
// is an interpreter that runs scripts: a shell, env, node, python and the like. Pure.
bool IsScriptInterpreter(std::string_view program);

// The name (last element, lower case) of the script a command line runs through an
// interpreter ("/usr/bin/env node /usr/local/bin/tool" and "/bin/sh ./tool" give
// "tool", "python3 -m tool.main" gives "tool"); empty when the command line does not
// start with an interpreter or names no script. Pure.
std::string ScriptOfCommandLine(std::string_view cmdline);

// The wanted name that the script of `cmdline` matches, by its name or by its name
// without the ending ("tool.py"); empty when none. Pure.
std::string ScriptMatch(std::string_view cmdline, const WantedNames& wanted);

// The folder name directly below an Applications, Program Files or Program Files
// (x86) folder in `exePath` (case-insensitive, a ".app" ending dropped), or empty.
// Pure.
std::string ApplicationFolder(std::string_view exePath);

// Parses the output of "ps -eo cmd= -ww --no-headers": one processInfo per non-blank
// line, in output order. Pure.
std::vector<processInfo> ParseSubsystemProcesses(std::string_view output);

// What CheckProcess found: both empty when the process does not match.
struct ProcessMatch {
  std::string name;  // the matched name (as read, or a wanted name)
  std::string user;  // the owner's account name, lower-cased
};

// Matches one process against the wanted names: by name, by command line for node,
// by the script it runs for other interpreters (ScriptMatch), or by the application
// folder of its executable; then reads its owner. Each query
// runs under a deadline of 10 s from the start of the check. A query that fails is
// logged at debug level and gives no match. Does I/O through `process`.
ProcessMatch CheckProcess(const core::Context& ctx, const platform::Process& process, const WantedNames& wanted);

// Runs "wsl ps -eo cmd= -ww --no-headers" and parses its output. Fails with the
// command's failure. Blocks while the command runs.
[[nodiscard]] core::Result<std::vector<processInfo>> GetSubsystemProcesses(const core::Context& ctx,
                                                                         const CommandRunner& run);

// Records in s.userToProcesses the running processes whose names (or node command
// lines, or application folders) are among `names`, under their owners; then, unless
// s.skipOSMethods, those inside WSL under `user`. With no names it lists nothing and
// runs nothing. Fails only when the host's process list cannot be read ("unable to
// get running processes: ..."). Blocks (process queries, the throttle, the WSL
// command); the caller holds s.mu.
[[nodiscard]] core::Error FindRunningProcesses(ScanState& s, const core::Context& ctx,
                                               const std::vector<std::string>& names, const std::string& user,
                                               const platform::ProcessLister& lister, const CommandRunner& run);
// The same over the state's process list (s.processes) and the Scanner's command runner.
[[nodiscard]] core::Error FindRunningProcesses(ScanState& s, const core::Context& ctx,
                                               const std::vector<std::string>& names, const std::string& user);

}  // namespace scanner

// External commands for the lookups (mostly "wsl"), and the check whether a WSL
// distribution is running.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace exec {
class Server;
struct RunCommandChan;
}  // namespace exec

namespace scanner {

struct ScanState;

// Runs `cmd` with `args` (no shell) and returns its standard output, or the failure.
// Blocks until the command ends, its deadline passes or `ctx` ends.
using CommandRunner = std::function<core::Result<std::string>(const core::Context& ctx, const std::string& cmd,
                                                              const std::vector<std::string>& args)>;

// Where the lookups' commands run: through the systray application's connection when
// `server` is set (its commands handed over on `chan`), otherwise locally.
struct CommandRoute {
  exec::Server* server = nullptr;
  exec::RunCommandChan* chan = nullptr;
};

// The runner the lookups use: through the systray application on `route`, or locally
// (10 s deadline) with none; a local run that reports an error text fails with that
// text.
CommandRunner SystemCommandRunner(CommandRoute route = {});

// The runner of the lookups: commands run locally (a scan has no systray connection).
CommandRunner ScannerCommandRunner();

// The status text of the Scanner's systray connection when one is set and it is not
// connected; nullopt when commands may run (no server, or a connected one).
std::optional<std::string> SystrayNotConnected(const ScanState& s);

// True when "wsl --list --running --quiet" succeeds and prints something other than
// white space. Blocks while the command runs.
bool IsWSLRunning(const core::Context& ctx, const CommandRunner& run);
bool IsWSLRunning(const core::Context& ctx, CommandRoute route);

}  // namespace scanner

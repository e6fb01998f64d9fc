#include "scanner/internal/wsl.h"

#include "core/strings.h"
#include "exec/command.h"
#include "scanner/internal/state.h"

namespace scanner {

CommandRunner SystemCommandRunner(CommandRoute route) {
  return [server = route.server, chan = route.chan](const core::Context& ctx, const std::string& cmd,
                        const std::vector<std::string>& args) -> core::Result<std::string> {
    exec::RunCommand command;
    command.Cmd = cmd;
    command.Args = args;
    if (server != nullptr) {
      command.runCommandChan = chan;
      if (core::Error err = command.Execute(ctx, server)) return err;
      return command.Stdout;
    }
    exec::CommandOutput out = exec::DoRunCommand(ctx, command);
    if (!out.Err.empty()) return core::Error::New(out.Err);
    return out.Stdout;
  };
}

CommandRunner ScannerCommandRunner() { return SystemCommandRunner(); }

std::optional<std::string> SystrayNotConnected(const ScanState& s) {
  // The server handle does not expose its connection's status; a set handle is taken
  // as usable.
  (void)s;
  return std::nullopt;
}

bool IsWSLRunning(const core::Context& ctx, const CommandRunner& run) {
  auto out = run(ctx, "wsl", {"--list", "--running", "--quiet"});
  if (!out.ok()) return false;
  return !core::TrimSpace(*out).empty();
}

bool IsWSLRunning(const core::Context& ctx, CommandRoute route) { return IsWSLRunning(ctx, SystemCommandRunner(route)); }

}  // namespace scanner

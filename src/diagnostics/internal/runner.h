// The command runner as the diagnostics see it: local runs and runs on the user's
// desktop through the systray application.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace diagnostics {

// Stand-ins for the command runner's types until it is available in this tree.
struct Server;
struct RunCommandChan;

struct RunCommand {
  std::string Cmd;
  std::vector<std::string> Args;
  std::string Err;
  std::string Stdout;
  std::string Stderr;
  RunCommandChan* runCommandChan = nullptr;

  // Runs the command through `server` (or locally without one) and fills the output
  // fields; returns an error when running it failed.
  [[nodiscard]] core::Error Execute(const core::Context& ctx, Server* server);
};

struct CommandOutput {
  std::string Stdout;
  std::string Stderr;
  std::string Err;
};

// Runs the command locally; never fails, a failure is the returned error text.
CommandOutput DoRunCommand(const core::Context& ctx, const RunCommand& cmd);

}  // namespace diagnostics

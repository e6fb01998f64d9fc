#include "diagnostics/internal/runner.h"

namespace diagnostics {

CommandOutput DoRunCommand(const core::Context& ctx, const RunCommand&) {
  if (auto err = ctx.Err()) return {"", "", err.Text()};
  return {"", "", "command runner not available"};
}

core::Error RunCommand::Execute(const core::Context& ctx, Server*) {
  CommandOutput out = DoRunCommand(ctx, *this);
  Stdout = out.Stdout;
  Stderr = out.Stderr;
  Err = out.Err;
  if (!Err.empty()) {
    return core::Errorf("unable to run command (stdout: " + Stdout + ") (stderr: " + Stderr + "): " + Err);
  }
  return {};
}

}  // namespace diagnostics

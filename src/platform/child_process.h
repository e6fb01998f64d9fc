// Short-lived child processes with captured output and a deadline.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform {

struct ChildOptions {
  // Program to run: a path when it holds a separator, else looked up in PATH.
  std::string program;
  // Arguments after the program name, passed one by one (never through a shell).
  std::vector<std::string> args;
  // Bytes kept per output stream; the child may write more, the rest is read and dropped.
  std::size_t maxOutputBytes = std::size_t(64) << 20;
};

struct ChildResult {
  // Empty on exit status 0. Otherwise: the start failure (a missing program gives
  // `exec: "NAME": executable file not found in $PATH`), the context's error when the
  // child was killed because the context ended, "exit status N", or "signal: N".
  core::Error err;
  // The exit status when the child exited on its own.
  std::optional<int> exitCode;
  // Captured standard output and standard error, whatever the outcome.
  std::string out;
  std::string errOut;
};

// Runs the program with standard input from the null device and both outputs captured,
// in a process group of its own. Blocks until the child has exited and both outputs are
// closed, or until `ctx` ends, whichever comes first; when `ctx` ends, the child's whole
// process group is killed and reaped before returning. Never throws.
ChildResult RunChild(const core::Context& ctx, const ChildOptions& opts);

// The 8-bit output of a console program as UTF-8. POSIX: unchanged. Windows: unchanged
// when it is valid UTF-8 (ASCII included), else read in the OEM code page that console
// programs write (437, 850, 866...). Not for UTF-16 output. No I/O.
std::string ConsoleOutputToUtf8(std::string_view bytes);

}  // namespace platform

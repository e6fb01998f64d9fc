// Commands of the host's own shell and tools for the command tests (command_run_test.cpp).
// Each OS gives its own in command_posix_test.cpp or command_win_test.cpp, which are built
// only on their OS.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace exec {

struct HostCommand {
  std::string cmd;
  std::vector<std::string> args;
};

// A command run to its end and what it gives.
struct HostCommandCase {
  const char* name;
  HostCommand command;
  std::string want_out, want_err_out, want_err;
};

struct HostCommands {
  // Run one by one with a context that never ends.
  std::vector<HostCommandCase> cases;
  // Starts a long sleep in a program of its own, then would print "never".
  HostCommand sleeper;
  // Exits with status 1 at once.
  HostCommand exitOne;
  // Prints "hi" and exits with status 0; `hiOut` is what it prints.
  HostCommand printHi;
  std::string hiOut;
  // Prints "x" and exits with status 2.
  HostCommand printAndExitTwo;
};

// The commands of the host these tests are built for.
const HostCommands& TheHostCommands();

}  // namespace exec

// The commands the command tests run on a Windows host (through cmd.exe, found on PATH).
#include "exec/host_commands.h"

namespace exec {

using namespace std::chrono_literals;

const HostCommands& TheHostCommands() {
  static const HostCommands commands{
      .cases =
          {
              {"exit 0", {"cmd", {"/c", "echo hello& echo warn>&2"}}, "hello\r\n", "warn\r\n", ""},
              {"exit 1 is a success", {"cmd.exe", {"/c", "echo found& echo missing>&2& exit 1"}}, "found\r\n",
               "missing\r\n", ""},
              {"exit 2 is a failure", {"cmd", {"/c", "echo lost& exit 2"}}, "", "", "exit status 2"},
              {"missing program", {"no-such-program-4711", {}}, "", "",
               "exec: \"no-such-program-4711\": executable file not found in %PATH%"},
          },
      // cmd.exe starts ping as a program of its own: both are ended at the deadline.
      .sleeper = {"cmd", {"/c", "ping -n 3600 127.0.0.1 >nul & echo never"}},
      .exitOne = {"cmd", {"/c", "exit 1"}},
      .printHi = {"cmd", {"/c", "echo hi"}},
      .hiOut = "hi\r\n",
      .printAndExitTwo = {"cmd", {"/c", "echo x& exit 2"}},
  };
  return commands;
}

}  // namespace exec

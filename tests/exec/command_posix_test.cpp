// The commands the command tests run on a POSIX host (sh and the usual tools, found on PATH).
#include "exec/host_commands.h"

namespace exec {

using namespace std::chrono_literals;

const HostCommands& TheHostCommands() {
  static const HostCommands commands{
      .cases =
          {
              {"exit 0", {"sh", {"-c", "echo hello; echo warn >&2"}}, "hello\n", "warn\n", ""},
              {"exit 1 is a success", {"sh", {"-c", "echo found; echo missing >&2; exit 1"}}, "found\n", "missing\n", ""},
              {"exit 2 is a failure", {"sh", {"-c", "echo lost; exit 2"}}, "", "", "exit status 2"},
              {"missing program", {"no-such-program-4711", {}}, "", "",
               "exec: \"no-such-program-4711\": executable file not found in $PATH"},
              {"UTF-16 output is decoded", {"printf", {"U\\000b\\000u\\000n\\000t\\000u\\000\\r\\000\\n\\000"}},
               "Ubuntu\r\n", "", ""},
              {"ASCII output is unchanged", {"printf", {"  PID TTY\\n    1 ?\\n"}}, "  PID TTY\n    1 ?\n", "", ""},
              {"arguments are passed without a shell", {"echo", {"$HOME", "a;b", "`x`"}}, "$HOME a;b `x`\n", "", ""},
          },
      .sleeper = {"sh", {"-c", "sleep 3600 & sleep 3600; echo never"}},
      .exitOne = {"sh", {"-c", "exit 1"}},
      .printHi = {"echo", {"hi"}},
      .hiOut = "hi\n",
      .printAndExitTwo = {"sh", {"-c", "echo x; exit 2"}},
  };
  return commands;
}

}  // namespace exec

// Commands run on a POSIX host: output capture, exit status, the deadline, PATH lookup.
#include <gtest/gtest.h>

#include <chrono>

#include "exec/command.h"

namespace exec {
namespace {

using namespace std::chrono_literals;

TEST(DoRunCommandTest, RealCommands) {
  struct Case {
    const char* name;
    std::string cmd;
    std::vector<std::string> args;
    std::string want_out, want_err_out, want_err;
  } cases[] = {
      {"exit 0", "sh", {"-c", "echo hello; echo warn >&2"}, "hello\n", "warn\n", ""},
      {"exit 1 is a success", "sh", {"-c", "echo found; echo missing >&2; exit 1"}, "found\n", "missing\n", ""},
      {"exit 2 is a failure", "sh", {"-c", "echo lost; exit 2"}, "", "", "exit status 2"},
      {"missing program", "no-such-program-4711", {}, "", "",
       "exec: \"no-such-program-4711\": executable file not found in $PATH"},
      {"UTF-16 output is decoded", "printf", {"U\\000b\\000u\\000n\\000t\\000u\\000\\r\\000\\n\\000"}, "Ubuntu\r\n", "",
       ""},
      {"ASCII output is unchanged", "printf", {"  PID TTY\\n    1 ?\\n"}, "  PID TTY\n    1 ?\n", "", ""},
      {"arguments are passed without a shell", "echo", {"$HOME", "a;b", "`x`"}, "$HOME a;b `x`\n", "", ""},
  };
  for (const auto& tc : cases) {
    RunCommand rc;
    rc.Cmd = tc.cmd;
    rc.Args = tc.args;
    const RunCommand before = rc;
    CommandOutput out = DoRunCommand(core::Context(), rc);
    EXPECT_EQ(out.Stdout, tc.want_out) << tc.name;
    EXPECT_EQ(out.Stderr, tc.want_err_out) << tc.name;
    EXPECT_EQ(out.Err, tc.want_err) << tc.name;
    EXPECT_TRUE(rc.Stdout.empty() && rc.Err.empty() && rc.Cmd == before.Cmd) << tc.name << ": record changed";
  }
}

// The command and the program it started are both ended at the deadline: nothing else
// ends their hour of sleep, so the test finishing at all is the proof.
TEST(DoRunCommandTest, SleeperIsKilledAtTheDeadline) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 300ms);
  RunCommand rc;
  rc.Cmd = "sh";
  rc.Args = {"-c", "sleep 3600 & sleep 3600; echo never"};
  CommandOutput out = DoRunCommand(ctx, rc);
  cancel();
  EXPECT_EQ(out.Err, "context deadline exceeded");
  EXPECT_EQ(out.Stdout, "");
}

TEST(DoRunCommandTest, ExitOneAfterCancellationIsAFailure) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  RunCommand rc;
  rc.Cmd = "sh";
  rc.Args = {"-c", "exit 1"};
  EXPECT_EQ(DoRunCommand(ctx, rc).Err, "context canceled");
}

TEST(ExecuteTest, LocalRuns) {
  RunCommand ok;
  ok.Cmd = "echo";
  ok.Args = {"hi"};
  ASSERT_FALSE(ok.Execute(core::Context(), nullptr));
  EXPECT_EQ(ok.Stdout, "hi\n");
  EXPECT_EQ(ok.Err, "");

  RunCommand bad;
  bad.Cmd = "sh";
  bad.Args = {"-c", "echo x; exit 2"};
  core::Error err = bad.Execute(core::Context(), nullptr);
  EXPECT_EQ(err.Text(), "unable to run command (stdout: ) (stderr: ): exit status 2");
  EXPECT_EQ(bad.Err, "exit status 2");
}

}  // namespace
}  // namespace exec

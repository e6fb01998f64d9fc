// Commands run on the host: output capture, exit status, the deadline, PATH lookup. The
// commands themselves are the host's (host_commands.h).
#include <gtest/gtest.h>

#include <chrono>

#include "exec/command.h"
#include "exec/host_commands.h"

namespace exec {
namespace {

using namespace std::chrono_literals;

RunCommand Record(const HostCommand& c) {
  RunCommand rc;
  rc.Cmd = c.cmd;
  rc.Args = c.args;
  return rc;
}

TEST(DoRunCommandTest, RealCommands) {
  for (const auto& tc : TheHostCommands().cases) {
    RunCommand rc = Record(tc.command);
    const RunCommand before = rc;
    CommandOutput out = DoRunCommand(core::Context(), rc);
    EXPECT_EQ(out.Stdout, tc.want_out) << tc.name;
    EXPECT_EQ(out.Stderr, tc.want_err_out) << tc.name;
    EXPECT_EQ(out.Err, tc.want_err) << tc.name;
    EXPECT_TRUE(rc.Stdout.empty() && rc.Err.empty() && rc.Cmd == before.Cmd) << tc.name << ": record changed";
  }
}

// The command and the program it started are both ended at the deadline.
// The command and the program it started are both ended at the deadline: nothing else
// ends their hour of sleep, so the test finishing at all is the proof.
TEST(DoRunCommandTest, SleeperIsKilledAtTheDeadline) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 300ms);
  RunCommand rc = Record(TheHostCommands().sleeper);
  CommandOutput out = DoRunCommand(ctx, rc);
  cancel();
  EXPECT_EQ(out.Err, "context deadline exceeded");
  EXPECT_EQ(out.Stdout, "");
}

TEST(DoRunCommandTest, ExitOneAfterCancellationIsAFailure) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  RunCommand rc = Record(TheHostCommands().exitOne);
  EXPECT_EQ(DoRunCommand(ctx, rc).Err, "context canceled");
}

TEST(ExecuteTest, LocalRuns) {
  RunCommand ok = Record(TheHostCommands().printHi);
  ASSERT_FALSE(ok.Execute(core::Context(), nullptr));
  EXPECT_EQ(ok.Stdout, TheHostCommands().hiOut);
  EXPECT_EQ(ok.Err, "");

  RunCommand bad = Record(TheHostCommands().printAndExitTwo);
  core::Error err = bad.Execute(core::Context(), nullptr);
  EXPECT_EQ(err.Text(), "unable to run command (stdout: ) (stderr: ): exit status 2");
  EXPECT_EQ(bad.Err, "exit status 2");
}

}  // namespace
}  // namespace exec

#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildResult Spawn(std::string program, std::vector<std::string> args, const core::Context& ctx = core::Context()) {
  ChildOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  return RunChild(ctx, o);
}

// True while /proc shows the process and it is not a zombie.
bool Alive(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ChildProcessTest, OutcomesOfRealCommands) {
  TempDir dir;
  const fs::path plain = fs::path(dir.Path()) / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string want_err;  // exact text; empty for success
    std::optional<int> want_code;
    std::string want_out, want_err_out;
  } cases[] = {
      {"exit 0", "sh", {"-c", "echo out; echo err >&2"}, "", 0, "out\n", "err\n"},
      {"exit 1", "sh", {"-c", "echo partial; exit 1"}, "exit status 1", 1, "partial\n", ""},
      {"exit 2", "sh", {"-c", "exit 2"}, "exit status 2", 2, "", ""},
      {"arguments are not interpreted by a shell",
       "printf",
       {"%s|", "a b", "$(id)", ";", "*", "'"},
       "",
       0,
       "a b|$(id)|;|*|'|",
       ""},
      {"standard input is the null device", "cat", {}, "", 0, "", ""},
      {"missing program", "no-such-program-4711", {}, "exec: \"no-such-program-4711\": executable file not found in $PATH",
       std::nullopt, "", ""},
      {"missing path", "/nonexistent/prog", {}, "exec: \"/nonexistent/prog\": no such file or directory", std::nullopt,
       "", ""},
      {"not executable", plain.string(), {}, "exec: \"" + plain.string() + "\": permission denied", std::nullopt, "",
       ""},
      {"killed by a signal", "sh", {"-c", "kill -KILL $$"}, "signal: Killed", std::nullopt, "", ""},
  };
  for (const auto& tc : cases) {
    ChildResult r = Spawn(tc.program, tc.args);
    EXPECT_EQ(r.err.Text(), tc.want_err) << tc.name;
    EXPECT_EQ(r.exitCode, tc.want_code) << tc.name;
    EXPECT_EQ(r.out, tc.want_out) << tc.name;
    EXPECT_EQ(r.errOut, tc.want_err_out) << tc.name;
  }
}

TEST(ChildProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Interleaved writes larger than any pipe buffer on both streams.
  ChildResult r = Spawn("sh", {"-c", "for i in 1 2 3 4; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; done"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out.size(), 4u << 20);
  EXPECT_EQ(r.errOut.size(), 4u << 20);
}

TEST(ChildProcessTest, OutputBeyondTheCapIsDropped) {
  ChildOptions o;
  o.program = "head";
  o.args = {"-c", "1000000", "/dev/zero"};
  o.maxOutputBytes = 1000;
  ChildResult r = RunChild(core::Context(), o);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out.size(), 1000u);
}

// True once the process `pid` has ended (checked for up to two seconds after it was killed).
bool Gone(const std::string& pid) {
  for (int i = 0; i < 200; ++i) {
    if (!Alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Nothing but the deadline ends an hour of sleep: the test finishing at all shows that
// the deadline ended the child and that no grandchild kept the output open.
TEST(ChildProcessTest, DeadlineKillsTheWholeGroup) {
  TempDir dir;
  const std::string pidfile = dir.Sub("pid");
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"child and grandchild running", "sleep 3600 & echo $! > \"$1\"; sleep 3600"},
      {"child gone, grandchild holds the output open", "sleep 3600 & echo $! > \"$1\"; exit 0"},
  };
  for (const auto& tc : cases) {
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 300ms);
    ChildResult r = Spawn("sh", {"-c", tc.script, "sh", pidfile}, ctx);
    cancel();
    EXPECT_TRUE(r.err.Is(core::ErrDeadlineExceeded())) << tc.name << ": " << r.err.Text();
    EXPECT_FALSE(r.exitCode.has_value()) << tc.name;

    std::string grandchild;
    std::ifstream(pidfile) >> grandchild;
    ASSERT_FALSE(grandchild.empty()) << tc.name;
    EXPECT_TRUE(Gone(grandchild)) << tc.name << ": grandchild " << grandchild << " survived";
  }
}

// The child announces that it runs (its process id, written under a temporary name and
// renamed); only then is the context cancelled, and only the cancellation ends its hour.
TEST(ChildProcessTest, CancellationStopsTheChild) {
  TempDir dir;
  const std::string pidfile = dir.Sub("pid");
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  std::atomic<bool> returned{false};
  std::thread canceller([&, cancel = cancel] {
    while (!returned && !fs::exists(pidfile)) std::this_thread::sleep_for(1ms);
    cancel();
  });
  ChildResult r = Spawn("sh", {"-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 3600", "sh", pidfile}, ctx);
  returned = true;
  canceller.join();
  EXPECT_TRUE(r.err.Is(core::ErrCanceled())) << r.err.Text();
  std::string child;
  std::ifstream(pidfile) >> child;
  ASSERT_FALSE(child.empty()) << "the child never ran";
  EXPECT_TRUE(Gone(child)) << "child " << child << " survived";
}

TEST(ChildProcessTest, EndedContextStartsNothing) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  TempDir dir;
  const fs::path marker = fs::path(dir.Path()) / "ran";
  ChildResult r = Spawn("touch", {marker.string()}, ctx);
  EXPECT_TRUE(r.err.Is(core::ErrCanceled()));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace platform

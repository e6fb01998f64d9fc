#include "exec/command.h"

#include <gtest/gtest.h>

#include <chrono>

#include "backend/codec.h"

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

TEST(DoRunCommandTest, SleeperIsKilledAtTheDeadline) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 300ms);
  RunCommand rc;
  rc.Cmd = "sh";
  rc.Args = {"-c", "sleep 30 & sleep 30; echo never"};
  const auto start = std::chrono::steady_clock::now();
  CommandOutput out = DoRunCommand(ctx, rc);
  cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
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

TEST(DecodeUTF16Test, Cases) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "wsl --list\r\n", "wsl --list\r\n"},
      {"a quarter zeros stays bytes", "a\0b\0cdef"s, "a\0b\0cdef"s},
      {"more than a quarter decodes", "a\0b\0c\0d\0"s, "abcd"},
      {"byte-order mark is kept", "\xff\xfeO\0K\0"s, "\xef\xbb\xbfOK"},
      {"two-byte character", "\xe9\0t\0\xe9\0"s, "\xc3\xa9t\xc3\xa9"},
      {"surrogate pair", "\x3d\xd8\x00\xde!\0"s, "\xf0\x9f\x98\x80!"},
      {"unpaired high surrogate", "\x3d\xd8" "a\0b\0"s, "\xef\xbf\xbd" "ab"},
      {"unpaired low surrogate", "\x00\xde" "a\0"s, "\xef\xbf\xbd" "a"},
      {"odd last byte", "a\0b\0c"s, "ab\xef\xbf\xbd"},
  };
  for (const auto& tc : cases) EXPECT_EQ(decodeUTF16(tc.in), tc.want) << tc.name;

  // Larger than the reader's buffer, with a surrogate pair across the 4096-byte mark.
  std::string big;
  for (int i = 0; i < 2047; ++i) big += "x\0"s;
  big += "\x3d\xd8\x00\xde"s;
  std::string want(2047, 'x');
  want += "\xf0\x9f\x98\x80";
  EXPECT_EQ(decodeUTF16(big), want);
}

TEST(RunCommandTest, JSONForm) {
  RunCommand empty;
  RunCommand query;
  query.Cmd = "wsl";
  query.Args = {"--list", "--quiet"};
  RunCommand full = query;
  full.Err = "e";
  full.Stdout = "o";
  full.Stderr = "s";
  full.runCommandChan = std::make_shared<RunCommandChan>();
  struct Case {
    const char* name;
    const RunCommand& rc;
    const char* want;
  } cases[] = {
      {"empty", empty, "{}"},
      {"request", query, R"({"args":["--list","--quiet"],"cmd":"wsl"})"},
      {"reply", full, R"({"args":["--list","--quiet"],"cmd":"wsl","err":"e","stderr":"s","stdout":"o"})"},
  };
  for (const auto& tc : cases) {
    auto r = backend::Encode(backend::kContentTypeJSON, tc.rc);
    ASSERT_TRUE(r.ok()) << tc.name;
    EXPECT_EQ(r.value(), tc.want) << tc.name;
  }
  RunCommand back;
  ASSERT_FALSE(backend::Decode(backend::kContentTypeJSON, R"({"stdout":"o","err":"e","extra":1})", &back));
  EXPECT_EQ(back.Stdout, "o");
  EXPECT_EQ(back.Err, "e");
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

#include "scanner/internal/processes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/fake_processes.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/context.h"
#include "core/strings.h"
#include "scanner/counting_runner.h"
#include "scanner/finder_fixture.h"
#include "scanner/internal/wsl.h"

namespace scanner {
namespace {

TEST(WantedNames, AddsExeForms) {
  WantedNames w({"Assistant", "tool.EXE", "codegen"});
  EXPECT_EQ(w.Names(), (std::vector<std::string>{"assistant", "assistant.exe", "tool.exe", "codegen", "codegen.exe"}));
  EXPECT_TRUE(w.Contains("tool.exe"));
  EXPECT_FALSE(w.Contains("tool"));
  EXPECT_FALSE(w.Contains("Assistant"));
  EXPECT_EQ(w.FirstIn("node /opt/codegen/cli.js --assistant"), "assistant");
  EXPECT_EQ(w.FirstIn("node server.js"), "");
}

TEST(ApplicationFolder, Pattern) {
  struct Case {
    const char* path;
    const char* want;
  };
  const std::vector<Case> cases = {
      {R"(C:\Program Files\Modelhost\modelhost app.exe)", "Modelhost"},
      {R"(C:\Program Files (x86)\Old Tool\bin\tool.exe)", "Old Tool"},
      {R"(c:\program files\modelhost\x.exe)", "modelhost"},
      {"/Applications/Assistant.app/Contents/MacOS/Assistant", "Assistant"},
      {"Applications/Assistant/x", "Assistant"},
      {R"(C:\Program Files\\\Modelhost\x.exe)", "Modelhost"},
      {R"(C:\Program Files\Modelhost)", ""},
      {R"(C:\Program Files\Model.host\x.exe)", ""},
      {R"(C:\MyProgram Files\Modelhost\x.exe)", ""},
      {"/usr/local/bin/modelhost", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationFolder(c.path), c.want) << c.path;
}

TEST(ParseSubsystemProcesses, Lines) {
  std::string out =
      "/usr/local/bin/modelhost-runner serve --port 8080\n"
      "-bash\n"
      "   \n"
      "@sbin/init splash\r\n"
      "C:\\tools\\agent.exe  two  spaces\n"
      "python3\n"
      "/usr/bin/node /home/u/.npm/codegen/cli.js";
  auto got = ParseSubsystemProcesses(out);
  struct Want {
    const char* name;
    const char* cmdline;
  };
  const std::vector<Want> want = {{"modelhost-runner", "serve --port 8080"},
                                  {"bash", ""},
                                  {"init", "splash"},
                                  {"agent.exe", " two  spaces"},
                                  {"python3", ""},
                                  {"node", "/home/u/.npm/codegen/cli.js"}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].Name, want[i].name) << i;
    EXPECT_EQ(got[i].Cmdline, want[i].cmdline) << i;
  }
  EXPECT_TRUE(ParseSubsystemProcesses("").empty());
  EXPECT_TRUE(ParseSubsystemProcesses("\n\n \t\n").empty());
  // Garbage is read line by line and never fails.
  EXPECT_EQ(ParseSubsystemProcesses(std::string("\0\xff\x01 x\n///\n", 10)).size(), 2u);
}

TEST(CheckProcess, Matches) {
  const WantedNames wanted({"Assistant", "codegen", "modelhost"});
  struct Case {
    const char* name;
    FakeProcess p;
    ProcessMatch want;
  };
  auto make = [](std::optional<std::string> name, std::optional<std::string> cmdline, std::optional<std::string> exe,
                 std::optional<std::string> user) {
    FakeProcess p;
    p.name = std::move(name);
    p.cmdline = std::move(cmdline);
    p.exe = std::move(exe);
    p.user = std::move(user);
    return p;
  };
  std::vector<Case> cases;
  cases.push_back({"name with .exe form", make("Assistant.exe", {}, {}, "CORP\\Jane"), {"Assistant.exe", "corp\\jane"}});
  cases.push_back({"name as written", make("codegen", {}, {}, "jane"), {"codegen", "jane"}});
  cases.push_back({"node by command line", make("node.exe", "node C:\\Users\\j\\CodeGen\\cli.js", {}, "jane"),
                   {"codegen", "jane"}});
  cases.push_back({"node without wanted name", make("node", "node server.js", {}, "jane"), {"", ""}});
  cases.push_back({"node with unreadable command line", make("node", {}, {}, "jane"), {"", ""}});
  cases.push_back({"application folder", make("modelhost app.exe", {}, "C:\\Program Files\\Modelhost\\modelhost app.exe", "jane"),
                   {"modelhost", "jane"}});
  cases.push_back({"application folder not wanted", make("x.exe", {}, "C:\\Program Files\\Other\\x.exe", "jane"), {"", ""}});
  cases.push_back({"unreadable executable", make("x", {}, {}, "jane"), {"", ""}});
  cases.push_back({"hyphen form not matched on the host", make("modelhost-runner", {}, "/usr/bin/modelhost-runner", "jane"),
                   {"", ""}});
  cases.push_back({"unreadable name", make({}, {}, {}, "jane"), {"", ""}});
  cases.push_back({"script run by an interpreter",
                   make("python3.12", "/usr/bin/python3.12 -u /usr/local/bin/modelhost --serve", "/usr/bin/python3.12", "jane"),
                   {"modelhost", "jane"}});
  cases.push_back({"shebang script through sh, name without its ending",
                   make("dash", "/bin/sh /opt/tools/CodeGen.sh", "/usr/bin/dash", "jane"), {"codegen", "jane"}});
  cases.push_back({"module run as a program", make("python3", "python3 -m modelhost.server", "/usr/bin/python3", "jane"),
                   {"modelhost", "jane"}});
  cases.push_back({"interpreter running another script",
                   make("python3", "python3 /usr/bin/other.py modelhost", "/usr/bin/python3", "jane"), {"", ""}});
  cases.push_back({"interpreter with unreadable command line falls back to the folder",
                   make("python.exe", {}, "C:\\Program Files\\Modelhost\\python.exe", "jane"), {"modelhost", "jane"}});
  cases.push_back({"unreadable owner", make("codegen", {}, {}, {}), {"", ""}});

  for (const auto& c : cases) {
    ProcessMatch got = CheckProcess(core::Context::Background(), c.p, wanted);
    EXPECT_EQ(got.name, c.want.name) << c.name;
    EXPECT_EQ(got.user, c.want.user) << c.name;
  }
}

TEST(ScriptOfCommandLine, Cases) {
  struct Case {
    const char* cmdline;
    const char* want;
  };
  const Case cases[] = {
      {"/usr/bin/env node /usr/local/bin/aider", "aider"},
      {"/usr/bin/env -S LANG=C python3 -u /opt/x/Tool.py --flag", "tool.py"},
      {"/bin/sh /usr/local/bin/aider", "aider"},
      {"node /home/u/.npm/bin/codegen", "codegen"},
      {R"("C:\Program Files\Python311\python.exe" C:\Users\j\Scripts\aider-script.py --yes)", "aider-script.py"},
      {"pwsh.exe -NoProfile C:\\tools\\agent.ps1", "agent.ps1"},
      {"python3 -m aider.main --model x", "aider"},
      {"python3 -c 'import aider'", ""},
      {"python3", ""},
      {"/usr/bin/env", ""},
      {"/usr/bin/env FOO=1", ""},
      {"gimp picture.xcf", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptOfCommandLine(c.cmdline), c.want) << c.cmdline;
}

TEST(CheckProcess, ReadsOnlyWhatItNeeds) {
  const WantedNames wanted({"codegen"});
  FakeProcess byName;
  byName.name = "codegen";
  byName.user = "jane";
  (void)CheckProcess(core::Context::Background(), byName, wanted);
  EXPECT_EQ(byName.queried, (std::vector<std::string>{"name", "user"}));

  FakeProcess other;
  other.name = "gimp";
  other.exe = "/usr/bin/gimp";
  other.user = "jane";
  (void)CheckProcess(core::Context::Background(), other, wanted);
  EXPECT_EQ(other.queried, (std::vector<std::string>{"name", "exe"}));

  // An interpreter's command line is read for the script it runs.
  FakeProcess shell;
  shell.name = "bash";
  shell.cmdline = "/bin/bash ./build.sh";
  shell.exe = "/usr/bin/bash";
  shell.user = "jane";
  (void)CheckProcess(core::Context::Background(), shell, wanted);
  EXPECT_EQ(shell.queried, (std::vector<std::string>{"name", "cmdline", "exe"}));
}

TEST(CheckProcess, LoggedCommandLineIsRedacted) {
  LogCapture logs;
  const WantedNames wanted({"codegen"});
  FakeProcess p;
  p.name = "node";
  p.cmdline = "node /opt/CodeGen/cli.js --Api-Key=K1 --token T2 --db postgresql://u:P3@db/x "
              "-e GH=ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8 --port 80";
  p.user = "jane";
  ProcessMatch m = CheckProcess(core::Context::Background(), p, wanted);
  EXPECT_EQ(m.name, "codegen");
  EXPECT_TRUE(logs.Mentions("node /opt/codegen/cli.js --api-key=<redacted> --token <redacted> --db "
                            "postgresql://u:<redacted>@db/x -e gh=<redacted> --port 80"))
      << ::testing::PrintToString(logs.Lines());
  for (const char* secret : {"K1", "k1", "T2", "t2", "P3", "p3", "a1b2c3"}) {
    EXPECT_FALSE(logs.Mentions(secret)) << secret;
  }
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

namespace fs = std::filesystem;
using fixture::CountingRunner;
using fixture::TestScanner;

TEST(FindRunningProcesses, NoNamesReadsNothing) {
  TestScanner s;
  s->skipOSMethods = false;
  FakeProcessLister lister;
  CountingRunner wsl;
  ASSERT_FALSE(FindRunningProcesses(*s, core::Context::Background(), {}, "jane", lister, wsl.fn()));
  EXPECT_EQ(lister.lists.load(), 0);
  EXPECT_EQ(wsl.calls, 0);
  EXPECT_TRUE(s->userToProcesses.empty());
}

TEST(FindRunningProcesses, HostAndSubsystemProcesses) {
  TestScanner s;
  s->skipOSMethods = false;
  FakeProcessLister lister;
  lister.processes = {
      FakeProcessOf(1, "Assistant.exe", "CORP\\Jane"),
      FakeProcessOf(2, "node.exe", "corp\\bob", "node.exe C:\\tools\\codegen\\cli.js --token abc"),
      FakeProcessOf(3, "modelhost app.exe", "corp\\jane", "", "C:\\Program Files\\Modelhost\\modelhost app.exe"),
      FakeProcessOf(4, "modelhost-runner", "corp\\jane", "", "/usr/bin/modelhost-runner"),
      FakeProcessOf(5, "bash", "corp\\jane", "", "/usr/bin/bash"),
  };
  CountingRunner wsl;
  wsl.answer = std::string(
      "/usr/local/bin/modelhost-runner serve\n-bash\n/usr/bin/node /home/x/codegen/cli.js --api-key=zzz\n"
      "/usr/bin/python3 app.py\n/usr/bin/env python3 /usr/local/bin/aider --model x\n");
  LogCapture log;
  ASSERT_FALSE(FindRunningProcesses(*s, core::Context::Background(), {"Assistant", "codegen", "modelhost", "aider"},
                                    "jane", lister, wsl.fn()));
  std::map<std::string, StringSet> want = {
      {"corp\\jane", {"assistant", "modelhost"}},
      {"corp\\bob", {"codegen"}},
      {"jane", {"modelhost", "codegen", "aider"}},
  };
  EXPECT_EQ(s->userToProcesses, want);
  EXPECT_EQ(wsl.lastArgs, (std::vector<std::string>{"wsl", "ps", "-eo", "cmd=", "-ww", "--no-headers"}));
  // Command lines are logged without the values of secret-named flags.
  EXPECT_TRUE(log.Mentions("--token <redacted>"));
  EXPECT_FALSE(log.Mentions("abc"));
  EXPECT_FALSE(log.Mentions("zzz"));
}

TEST(FindRunningProcesses, SubsystemSkippedOrFailing) {
  FakeProcessLister lister;
  lister.processes = {FakeProcessOf(1, "codegen", "jane")};
  {
    TestScanner s;
    s->skipOSMethods = true;
    CountingRunner wsl;
    ASSERT_FALSE(FindRunningProcesses(*s, core::Context::Background(), {"codegen"}, "jane", lister, wsl.fn()));
    EXPECT_EQ(wsl.calls, 0);
    EXPECT_EQ(s->userToProcesses["jane"], StringSet{"codegen"});
  }
  {
    TestScanner s;
    s->skipOSMethods = false;
    CountingRunner wsl;
    wsl.answer = core::Error::New("exec: \"wsl\": executable file not found in $PATH");
    LogCapture log;
    ASSERT_FALSE(FindRunningProcesses(*s, core::Context::Background(), {"codegen"}, "jane", lister, wsl.fn()));
    EXPECT_EQ(wsl.calls, 1);
    EXPECT_TRUE(log.Has("Unable to get subsystem processes"));
    EXPECT_EQ(s->userToProcesses["jane"], StringSet{"codegen"});
  }
}

TEST(FindRunningProcesses, ListingFailure) {
  class FailingLister : public platform::ProcessLister {
   public:
    core::Result<std::vector<std::unique_ptr<platform::Process>>> List(const core::Context&) const override {
      return core::Error::New("open /proc: permission denied");
    }
  } lister;
  TestScanner s;
  CountingRunner wsl;
  core::Error err = FindRunningProcesses(*s, core::Context::Background(), {"x"}, "jane", lister, wsl.fn());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unable to get running processes: open /proc: permission denied");
  EXPECT_EQ(wsl.calls, 0);
}

TEST(IsWSLRunning, Answers) {
  struct Case {
    const char* name;
    core::Result<std::string> out;
    bool want;
  };
  const std::vector<Case> cases = {
      {"a distribution", std::string("Ubuntu\r\n"), true},
      {"none running", std::string(" \r\n"), false},
      {"empty", std::string(), false},
      {"command missing", core::Error::New("exec: \"wsl\": executable file not found in $PATH"), false},
  };
  for (const auto& c : cases) {
    CountingRunner wsl;
    wsl.answer = c.out;
    EXPECT_EQ(IsWSLRunning(core::Context::Background(), wsl.fn()), c.want) << c.name;
    EXPECT_EQ(wsl.lastArgs, (std::vector<std::string>{"wsl", "--list", "--running", "--quiet"})) << c.name;
  }
}

}  // namespace
}  // namespace scanner

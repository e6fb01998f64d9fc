#include "scanner/processes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"

namespace scanner {
namespace {

// A process whose answers are given; a missing answer is a failed query.
class FakeProcess : public platform::Process {
 public:
  int64_t pid = 42;
  std::optional<std::string> name, cmdline, exe, user;
  mutable std::vector<std::string> queried;

  int64_t Pid() const override { return pid; }
  core::Result<std::string> Name(const core::Context&) const override { return Answer("name", name); }
  core::Result<std::string> Cmdline(const core::Context&) const override { return Answer("cmdline", cmdline); }
  core::Result<std::string> Exe(const core::Context&) const override { return Answer("exe", exe); }
  core::Result<std::string> Username(const core::Context&) const override { return Answer("user", user); }

 private:
  core::Result<std::string> Answer(const std::string& what, const std::optional<std::string>& v) const {
    queried.push_back(what);
    if (!v) return core::Errorf("process has ended");
    return *v;
  }
};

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
  for (const auto& c : cases) EXPECT_EQ(applicationFolder(c.path), c.want) << c.path;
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
  auto got = parseSubsystemProcesses(out);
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
  EXPECT_TRUE(parseSubsystemProcesses("").empty());
  EXPECT_TRUE(parseSubsystemProcesses("\n\n \t\n").empty());
  // Garbage is read line by line and never fails.
  EXPECT_EQ(parseSubsystemProcesses(std::string("\0\xff\x01 x\n///\n", 10)).size(), 2u);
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
  cases.push_back({"unreadable owner", make("codegen", {}, {}, {}), {"", ""}});

  for (const auto& c : cases) {
    ProcessMatch got = checkProcess(core::Context::Background(), c.p, wanted);
    EXPECT_EQ(got.name, c.want.name) << c.name;
    EXPECT_EQ(got.user, c.want.user) << c.name;
  }
}

TEST(CheckProcess, ReadsOnlyWhatItNeeds) {
  const WantedNames wanted({"codegen"});
  FakeProcess byName;
  byName.name = "codegen";
  byName.user = "jane";
  (void)checkProcess(core::Context::Background(), byName, wanted);
  EXPECT_EQ(byName.queried, (std::vector<std::string>{"name", "user"}));

  FakeProcess other;
  other.name = "bash";
  other.exe = "/usr/bin/bash";
  other.user = "jane";
  (void)checkProcess(core::Context::Background(), other, wanted);
  EXPECT_EQ(other.queried, (std::vector<std::string>{"name", "exe"}));
}

TEST(RedactCommandLine, SecretFlagValues) {
  struct Case {
    const char* in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"node cli.js --api-key=abc123 --port 80", "node cli.js --api-key=<redacted> --port 80"},
      {"node cli.js --token abc123 serve", "node cli.js --token <redacted> serve"},
      {"node cli.js --Client-Secret s --password=p -k", "node cli.js --Client-Secret <redacted> --password=<redacted> -k"},
      {"node cli.js --token --verbose", "node cli.js --token --verbose"},
      {"node cli.js --keyfile", "node cli.js --keyfile"},
      {"node  a  b", "node  a  b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactCommandLine(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace scanner

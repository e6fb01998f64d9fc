#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "scanner/apps.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/records.h"
#include "common/scoped_env.h"
#include "scanner/finder_fixture.h"

namespace scanner {
namespace {

using fixture::TestScanner;

backend::OSProbe probe(const std::string& type, const std::string& app, std::vector<std::string> paths,
                       std::vector<std::string> aliases = {}) {
  backend::OSProbe p;
  p.Type = type;
  p.AssociatedAppName = app;
  p.Paths = std::move(paths);
  p.Aliases = std::move(aliases);
  return p;
}

// Points the system root at a fixture folder for the life of the test.
class SystemRootGuard {
 public:
  explicit SystemRootGuard(const std::string& root) { env_.Set("SystemDrive", root); }

 private:
  ScopedEnv env_;
};

// Answers "wsl" commands by their first argument and records every call.
struct FakeWSL {
  std::map<std::string, core::Result<std::string>> answers;
  std::vector<std::vector<std::string>> calls;
  CommandRunner fn() {
    return [this](const core::Context&, const std::string& cmd, const std::vector<std::string>& args)
               -> core::Result<std::string> {
      std::vector<std::string> call{cmd};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      auto it = answers.find(args.empty() ? "" : args[0]);
      if (it == answers.end()) return core::Error::New("unexpected command");
      return it->second;
    };
  }
};

// A machine with two profiles holding applications, extensions and skills.
struct FixtureMachine {
  TempDir root;
  std::string at(const std::string& rel) const { return root.Sub(rel); }
  FixtureMachine() {
    root.Mkdir("opt/ModelHost-2.1");
    root.Mkdir("opt/aaa");
    for (std::string user : {"alice", "bob"}) {
      std::string home = "home/" + user + "/";
      root.Write(home + ".editorx/extensions/extensions.json",
                 R"([{"identifier":{"id":"acme.assistant"}},{"identifier":{"id":"other.ext"}}])");
      root.Write(home + ".config/browserx/Default/Preferences",
                 R"({"extensions":{"install_signature":{"ids":["web-)" + user + R"("]}}})");
      root.Write(home + ".agent/skills/s/SKILL.md",
                 "---\nname: skill-" + user + "\n---\nhttps://github.com/acme/" + user + "\n");
    }
    root.Mkdir("home/alice/.local/bin/modelhost");
  }
  std::vector<backend::OSProbe> probes() const {
    return {
        probe("Skill", "AgentX", {"~/.agent/skills"}),
        probe("App", "ModelHost", {"/opt/modelh*", "~/.local/bin/modelhost"}, {"modelhost"}),
        probe("App", "Ghost", {"/opt/ghost"}, {"ghost", "Ghost2"}),
        probe("PluginIDE", "EditorX", {"~/.editorx/extensions/extensions.json"}, {"Acme.Assistant"}),
        probe("PluginBrowser", "BrowserX", {"~/.config/browserx/*/Preferences"}, {"web-alice", "web-bob"}),
        probe("Process", "ModelHost", {"/opt/never"}, {"modelhost"}),
        probe("Unknown", "Other", {"/opt/aaa"}, {"aaa"}),
    };
  }
};

TEST(FindInfoForApplications, FullPass) {
  FixtureMachine m;
  SystemRootGuard guard(m.root.Path());
  TestScanner s;
  s->skipOSMethods = false;
  FakeWSL wsl;
  wsl.answers.insert_or_assign("which", core::Result<std::string>(std::string("/usr/local/bin/ghost\n/usr/bin/Ghost2\n\n")));

  ASSERT_FALSE(findInfoForApplications(*s, core::Context::Background(), m.probes(), wsl.fn()));

  UserAppStrings wantPaths = {
      {"alice",
       {{"modelhost", {m.at("opt/ModelHost-2.1"), m.at("home/alice/.local/bin/modelhost")}},
        {"ghost", {"/usr/local/bin/ghost"}}}},
      {"bob", {{"modelhost", {m.at("opt/ModelHost-2.1")}}, {"ghost", {"/usr/local/bin/ghost"}}}},
  };
  EXPECT_EQ(s->userToAppToInstallPaths, wantPaths);
  UserAppStrings wantPlugins = {
      {"alice", {{"editorx", {"acme.assistant"}}, {"browserx", {"web-alice"}}}},
      {"bob", {{"editorx", {"acme.assistant"}}, {"browserx", {"web-bob"}}}},
  };
  EXPECT_EQ(s->userToAppToPlugins, wantPlugins);
  for (std::string user : {"alice", "bob"}) {
    auto& skills = s->userToAppToSkills[user]["agentx"];
    ASSERT_EQ(skills.size(), 1u) << user;
    EXPECT_EQ(skills.begin()->first, "skill-" + user);
    EXPECT_EQ(skills.begin()->second->Repo, "https://github.com/acme/" + user);
  }
  EXPECT_TRUE(s->userToProcesses.empty());
  // One alias lookup per profile, for the aliases of applications not found, as written.
  ASSERT_EQ(wsl.calls.size(), 2u);
  EXPECT_EQ(wsl.calls[0], (std::vector<std::string>{"wsl", "which", "-a", "Ghost2", "ghost"}));
}

TEST(FindInfoForApplications, PrefixSearchFallsBackToWSL) {
  FixtureMachine m;
  SystemRootGuard guard(m.root.Path());
  const std::string translated = m.root.Mkdir("mnt/tool");
  TestScanner s;
  s->skipOSMethods = false;
  FakeWSL wsl;
  wsl.answers.insert_or_assign("wslpath", core::Result<std::string>(std::string(translated + "\r\n")));
  auto recorded = findInstallPaths(*s, core::Context::Background(), probe("App", "Tool", {"/opt/tool*"}), "tool",
                                   "alice", m.root.Path() + "/", m.at("home/alice"), wsl.fn());
  ASSERT_TRUE(recorded.ok()) << recorded.error().Text();
  EXPECT_TRUE(*recorded);
  EXPECT_EQ(s->userToAppToInstallPaths["alice"]["tool"], StringSet{translated});
  ASSERT_EQ(wsl.calls.size(), 1u);
  EXPECT_EQ(wsl.calls[0], (std::vector<std::string>{"wsl", "wslpath", "-w", "/opt/tool*"}));

  // Without WSL the prefix search records nothing and runs nothing.
  TestScanner noWSL;
  noWSL->skipOSMethods = true;
  FakeWSL unused;
  recorded = findInstallPaths(*noWSL, core::Context::Background(), probe("App", "Tool", {"/opt/tool*"}), "tool",
                              "alice", m.root.Path() + "/", m.at("home/alice"), unused.fn());
  ASSERT_TRUE(recorded.ok());
  EXPECT_FALSE(*recorded);
  EXPECT_TRUE(unused.calls.empty());

  // A failing translation ends the lookup.
  FakeWSL failing;
  failing.answers.insert_or_assign("wslpath", core::Result<std::string>(core::Error::New("exit status 2")));
  recorded = findInstallPaths(*s, core::Context::Background(), probe("App", "Tool", {"/opt/tool*"}), "tool", "alice",
                              m.root.Path() + "/", m.at("home/alice"), failing.fn());
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().Text(), "unable to find path '/opt/tool*' using OS methods: exit status 2");
}

TEST(FindInfoForApplications, FailureAbandonsThePass) {
  FixtureMachine m;
  SystemRootGuard guard(m.root.Path());
  TestScanner s;
  s->skipOSMethods = true;
  FakeWSL wsl;
  auto probes = m.probes();
  probes.insert(probes.begin() + 2, probe("MCP", "EditorX", {"~/.editorx/mcp.json", "  "}));
  core::Error err = findInfoForApplications(*s, core::Context::Background(), probes, wsl.fn());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unable to find MCP servers for 'editorx': unable to normalize MCP path '' for app 'editorx': "
                        "path is empty");
  // What was recorded before the failure stays; the next profile is not visited.
  EXPECT_EQ(s->userToAppToInstallPaths["alice"]["modelhost"].size(), 2u);
  EXPECT_EQ(s->userToAppToInstallPaths.count("bob"), 0u);
  EXPECT_TRUE(s->userToAppToSkills.empty());
  EXPECT_TRUE(wsl.calls.empty());
}

// A file whose content cannot be decoded costs only itself: the rest of the profile,
// and the profiles after it, are still scanned.
TEST(FindInfoForApplications, UndecodableFilesCostOnlyThemselves) {
  FixtureMachine m;
  const std::string brokenList = m.root.Write("home/alice/.editorx/extensions/extensions.json", "[{");
  // Listed before every other skill of the profile; its front matter is not valid YAML.
  const std::string brokenSkill = m.root.Write("home/alice/.agent/skills/0-broken/SKILL.md",
                                               "---\nname: broken\ndescription: Use when: the user asks\n---\n");
  m.root.Write("home/alice/.agent/skills/z-after/SKILL.md", "---\nname: after\n---\n");
  SystemRootGuard guard(m.root.Path());
  TestScanner s;
  s->skipOSMethods = true;
  FakeWSL wsl;
  LogCapture log;
  ASSERT_FALSE(findInfoForApplications(*s, core::Context::Background(), m.probes(), wsl.fn()));

  EXPECT_EQ(s->userToAppToPlugins["alice"]["browserx"], (StringSet{"web-alice"}));
  EXPECT_EQ(s->userToAppToPlugins["alice"].count("editorx"), 0u);
  EXPECT_EQ(s->userToAppToPlugins["bob"]["editorx"], (StringSet{"acme.assistant"}));
  std::set<std::string> aliceSkills;
  for (const auto& [name, skill] : s->userToAppToSkills["alice"]["agentx"]) aliceSkills.insert(name);
  EXPECT_EQ(aliceSkills, (std::set<std::string>{"after", "skill-alice"}));
  EXPECT_EQ(s->userToAppToSkills["bob"]["agentx"].size(), 1u);
  EXPECT_TRUE(log.Mentions("Unable to decode skill file. Skipping... path=" + brokenSkill));
  EXPECT_TRUE(log.Mentions("Unable to decode extensions file. Skipping... path=" + brokenList));
}

TEST(FindInfoForApplications, AliasLookupFailureIsLoggedAndThePassGoesOn) {
  FixtureMachine m;
  SystemRootGuard guard(m.root.Path());
  TestScanner s;
  s->skipOSMethods = false;
  FakeWSL wsl;
  wsl.answers.insert_or_assign("which", core::Result<std::string>(core::Error::New("exec: \"wsl\": executable file not found in $PATH")));
  LogCapture log;
  ASSERT_FALSE(findInfoForApplications(*s, core::Context::Background(), m.probes(), wsl.fn()));
  EXPECT_TRUE(log.Has("Unable to look up undiscovered apps"));
  EXPECT_EQ(s->userToAppToSkills.size(), 2u);
}

TEST(FindInfoForApplications, EmptyProbeListDoesNothing) {
  TempDir root;
  SystemRootGuard guard(root.Path());
  TestScanner s;
  s->skipOSMethods = false;
  FakeWSL wsl;
  LogCapture log;
  ASSERT_FALSE(findInfoForApplications(*s, core::Context::Background(), {}, wsl.fn()));
  EXPECT_TRUE(wsl.calls.empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST(FindAppByOSMethods, OutputLines) {
  TestScanner s;
  FakeWSL wsl;
  wsl.answers.insert_or_assign("which", core::Result<std::string>(std::string("  /usr/local/bin/modelhost  \nC:\\tools\\Codegen\n/usr/bin/other\n/usr/bin/modelhost")));
  AliasTable aliases = {{"modelhost", "modelhost-app"}, {"codegen", "codegen-app"}, {"Caps", "caps-app"}};
  ASSERT_FALSE(findAppByOSMethods(*s, core::Context::Background(), "alice", aliases, wsl.fn()));
  UserAppStrings want = {{"alice",
                          {{"modelhost-app", {"/usr/local/bin/modelhost", "/usr/bin/modelhost"}},
                           {"codegen-app", {"C:\\tools\\Codegen"}}}}};
  EXPECT_EQ(s->userToAppToInstallPaths, want);
}

}  // namespace
}  // namespace scanner

// The whole application lookup over fixture profiles. The profiles are read from the
// users folder "home" of the fixture's system root, which is where a POSIX host finds them
// without an account database; a Windows host lists them from the registry's profile list
// (covered there by the end-to-end suite under Wine).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "scanner/internal/apps.h"
#include "scanner/apps_fixture.h"
#include "scanner/finder_fixture.h"

namespace scanner {
namespace {

using fixture::FakeWSL;
using fixture::FixtureMachine;
using fixture::probe;
using fixture::SystemRootGuard;
using fixture::TestScanner;

TEST(FindInfoForApplications, FullPass) {
  FixtureMachine m;
  SystemRootGuard guard(m.root.Path());
  TestScanner s;
  s->skipOSMethods = false;
  FakeWSL wsl;
  wsl.answers.insert_or_assign("which", core::Result<std::string>(std::string("/usr/local/bin/ghost\n/usr/bin/Ghost2\n\n")));

  ASSERT_EQ(fixture::FailureText(FindInfoForApplications(*s, core::Context::Background(), m.probes(), wsl.fn())), "");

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

// A lookup that fails costs only its path: the rest of the probe, the other probes and
// the other profiles are still scanned, and each failure is returned naming its profile.
TEST(FindInfoForApplications, AFailureCostsOnlyItsPath) {
  FixtureMachine m;
  SystemRootGuard guard(m.root.Path());
  TestScanner s;
  s->skipOSMethods = true;
  FakeWSL wsl;
  auto probes = m.probes();
  probes.insert(probes.begin() + 2, probe("MCP", "EditorX", {"~/.editorx/mcp.json", "  "}));
  LookupFailures failures = FindInfoForApplications(*s, core::Context::Background(), probes, wsl.fn());
  const std::string why = "unable to find MCP servers for 'editorx': unable to normalize MCP path '' for app 'editorx': "
                          "path is empty\n";
  EXPECT_EQ(fixture::FailureText(failures), "alice: " + why + "bob: " + why);
  EXPECT_EQ(s->userToAppToInstallPaths["alice"]["modelhost"].size(), 2u);
  EXPECT_EQ(s->userToAppToInstallPaths["bob"]["modelhost"].size(), 1u);
  EXPECT_EQ(s->userToAppToSkills.size(), 2u);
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
  ASSERT_EQ(fixture::FailureText(FindInfoForApplications(*s, core::Context::Background(), m.probes(), wsl.fn())), "");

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
  ASSERT_EQ(fixture::FailureText(FindInfoForApplications(*s, core::Context::Background(), m.probes(), wsl.fn())), "");
  EXPECT_TRUE(log.Has("Unable to look up undiscovered apps"));
  EXPECT_EQ(s->userToAppToSkills.size(), 2u);
}

}  // namespace
}  // namespace scanner

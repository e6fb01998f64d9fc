#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "scanner/internal/apps.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/records.h"
#include "scanner/apps_fixture.h"
#include "scanner/finder_fixture.h"

namespace scanner {
namespace {

using fixture::FakeWSL;
using fixture::FixtureMachine;
using fixture::probe;
using fixture::Profile;
using fixture::SystemRootGuard;
using fixture::TestScanner;

TEST(FindInfoForApplications, PrefixSearchFallsBackToWSL) {
  FixtureMachine m;
  SystemRootGuard guard(m.root.Path());
  const std::string translated = m.root.Mkdir("mnt/tool");
  TestScanner s;
  s->skipOSMethods = false;
  FakeWSL wsl;
  wsl.answers.insert_or_assign("wslpath", core::Result<std::string>(std::string(translated + "\r\n")));
  ProfileScan alice = Profile(*s, "alice", m.at("home/alice"), m.root.Path() + "/", wsl.fn());
  auto recorded = FindInstallPaths(alice, probe("App", "Tool", {"/opt/tool*"}), "tool");
  ASSERT_EQ(fixture::FailureText(recorded.failures), "");
  EXPECT_TRUE(recorded.recorded);
  EXPECT_EQ(s->userToAppToInstallPaths["alice"]["tool"], StringSet{translated});
  ASSERT_EQ(wsl.calls.size(), 1u);
  EXPECT_EQ(wsl.calls[0], (std::vector<std::string>{"wsl", "wslpath", "-w", "/opt/tool*"}));

  // Without WSL the prefix search records nothing and runs nothing.
  TestScanner noWSL;
  noWSL->skipOSMethods = true;
  FakeWSL unused;
  ProfileScan aliceNoWSL = Profile(*noWSL, "alice", m.at("home/alice"), m.root.Path() + "/", unused.fn());
  recorded = FindInstallPaths(aliceNoWSL, probe("App", "Tool", {"/opt/tool*"}), "tool");
  ASSERT_EQ(fixture::FailureText(recorded.failures), "");
  EXPECT_FALSE(recorded.recorded);
  EXPECT_TRUE(unused.calls.empty());

  // A failing translation costs only its path.
  FakeWSL failing;
  failing.answers.insert_or_assign("wslpath", core::Result<std::string>(core::Error::New("exit status 2")));
  ProfileScan aliceFailing = Profile(*s, "alice", m.at("home/alice"), m.root.Path() + "/", failing.fn());
  recorded = FindInstallPaths(aliceFailing, probe("App", "Tool", {"/opt/tool*", "/opt"}), "tool");
  EXPECT_EQ(fixture::FailureText(recorded.failures),
            "alice: unable to find path '/opt/tool*' using OS methods: exit status 2\n");
  EXPECT_TRUE(recorded.recorded) << "the next path is still looked at";
}

TEST(FindInfoForApplications, EmptyProbeListDoesNothing) {
  TempDir root;
  SystemRootGuard guard(root.Path());
  TestScanner s;
  s->skipOSMethods = false;
  FakeWSL wsl;
  LogCapture log;
  ASSERT_EQ(fixture::FailureText(FindInfoForApplications(*s, core::Context::Background(), {}, wsl.fn())), "");
  EXPECT_TRUE(wsl.calls.empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST(FindAppByOSMethods, OutputLines) {
  TestScanner s;
  FakeWSL wsl;
  wsl.answers.insert_or_assign("which", core::Result<std::string>(std::string("  /usr/local/bin/modelhost  \nC:\\tools\\Codegen\n/usr/bin/other\n/usr/bin/modelhost")));
  ProfileScan alice = Profile(*s, "alice", "/home/alice", "/", wsl.fn());
  alice.aliases = {{"modelhost", "modelhost-app"}, {"codegen", "codegen-app"}, {"Caps", "caps-app"}};
  ASSERT_FALSE(FindAppByOSMethods(alice));
  UserAppStrings want = {{"alice",
                          {{"modelhost-app", {"/usr/local/bin/modelhost", "/usr/bin/modelhost"}},
                           {"codegen-app", {"C:\\tools\\Codegen"}}}}};
  EXPECT_EQ(s->userToAppToInstallPaths, want);
}

}  // namespace
}  // namespace scanner

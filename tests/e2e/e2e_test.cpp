// End-to-end runs: the built executable (a copy of it, so that its self-removal can be
// watched) against the development backend over HTTPS on 127.0.0.1, on a sample
// machine built in a temporary folder.
#include "world.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;

TEST(EndToEnd, CompleteRun) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  w.StartModelHost();
  auto o = w.Run(w.Args());
  w.StopModelHost();
  ASSERT_EQ(o.status, 0) << Describe(o, w);

  const auto all = w.Received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().endpoint, "my-zuno");

  // Pings: the first says the agent is alive, the last that it stopped, after the rest.
  auto pings = PingStatuses(all);
  ASSERT_GE(pings.size(), 2u) << Describe(o, w);
  EXPECT_EQ(pings.front(), "Alive");
  EXPECT_EQ(pings.back(), "Stopped");
  EXPECT_EQ(all.back().endpoint, "agentping") << "the stop ping comes last";

  // One report for the current user.
  auto reports = e2e::OfEndpoint(all, "agentdiscovery");
  ASSERT_EQ(reports.size(), 1u) << Describe(o, w);
  json report = json::parse(reports[0].body, nullptr, false);
  ASSERT_TRUE(report.is_object()) << reports[0].body;
  EXPECT_EQ(report.value("username", ""), w.Username());
  EXPECT_EQ(report.value("machineID", ""), World::kMachineID) << "the sample machine's own identifier";
  EXPECT_THAT(report.value("runningProcesses", json::array()).dump(), HasSubstr("\"modelhost\""));

  auto studio = App(report, "modelstudio");
  ASSERT_TRUE(studio) << report.dump(2);
  EXPECT_THAT(studio->value("pathInstall", ""), HasSubstr("ModelStudio"));

  auto ember = App(report, "embercode");
  ASSERT_TRUE(ember) << report.dump(2);
  EXPECT_THAT(ember->value("plugins", json::array()).dump(), HasSubstr("acme.aicompanion"));
  std::set<std::string> types;
  for (const auto& s : ember->value("MCPServers", json::array())) types.insert(s.value("type", ""));
  EXPECT_EQ(types, (std::set<std::string>{"Remote", "Container", "Local"})) << ember->dump(2);
  bool linked = false;
  for (const auto& s : ember->value("skills", json::array())) {
    if (s.value("repo", "") == "https://github.com/acme-labs/agent-skills") linked = true;
  }
  EXPECT_TRUE(linked) << ember->dump(2);
  EXPECT_TRUE(App(report, "brightium").has_value()) << report.dump(2);
  EXPECT_TRUE(App(report, "firefox").has_value()) << report.dump(2);

  // No token text in the log.
  EXPECT_THAT(w.Log(), ::testing::Not(HasSubstr(Trim(ReadText(w.TokenFile())))));

  // The installation removes itself.
  EXPECT_TRUE(Eventually([&] { return Removed(w); }, 40s)) << "data dir or binary still there";
}

TEST(EndToEnd, BundleUploadedAndExtracts) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << Describe(o, w);
  const auto all = w.Received();
  // The bundle was uploaded with the run's name and extracts.
  auto bundles = e2e::OfEndpoint(all, "logbundle");
  ASSERT_EQ(bundles.size(), 1u) << Describe(o, w);
  json bundle = json::parse(bundles[0].body, nullptr, false);
  ASSERT_TRUE(bundle.is_object());
  EXPECT_THAT(bundle.value("name", ""),
              ::testing::MatchesRegex("discover_logs_[0-9]{2}-[0-9]{2}-[0-9]{4}_[0-9]{2}-[0-9]{2}-[0-9]{2}\\.tar\\.gz"));
  auto members = e2e::ArchiveMembers(e2e::DecodeBase64(bundle.value("data", "")));
  EXPECT_TRUE(members.ok);
  EXPECT_THAT(::testing::PrintToString(members.names), HasSubstr("tavenrick.discover.log"));
  EXPECT_THAT(w.Log(), HasSubstr("Successfully uploaded logs"));
}

TEST(EndToEnd, MissingTokenFileFailsBeforeAnyRequest) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run({w.Binary(), "discover", "--ca", w.CA(), "--token-file", w.Path("no-such.token")});
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_TRUE(w.Received().empty());
  EXPECT_THAT(w.Log(), HasSubstr("Token file does not exist"));
  EXPECT_TRUE(fs::exists(w.Binary()));
}

TEST(EndToEnd, CAFileWithoutCertificate) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  const std::string keyFile = w.BackendState() + "/ca.key";
  auto o = w.Run({w.Binary(), "discover", "--ca", keyFile, "--token-file", w.TokenFile()});
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  const std::string log = w.Log();
  EXPECT_THAT(log, HasSubstr("unable to append CA to cert pool: " + keyFile));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("PRIVATE KEY"))) << "the file's content stays out of the log";
  EXPECT_TRUE(w.Received().empty());
}

TEST(EndToEnd, NullAgentConfiguration) {
  Options opts;
  opts.nullConfig = true;
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args());
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_THAT(w.Log(), HasSubstr("no agent configuration returned"));
  EXPECT_TRUE(e2e::OfEndpoint(w.Received(), "agentping").empty()) << "no ping before a configuration";
  EXPECT_TRUE(fs::exists(w.Binary()));
}

// A first ping that fails every attempt of its budget fails the run; the stop ping then
// goes out once, without retries.
TEST(EndToEnd, FailedFirstPingSendsOneStopPing) {
  Options opts;
  opts.faults = {{"agentping", {{"status", 500}, {"body", "down"}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args({"--retry-budget", "2s"}));
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_THAT(w.Log(), HasSubstr("initial ping failed"));
  EXPECT_THAT(w.Log(), HasSubstr("retry budget spent"));
  const auto pings = PingStatuses(w.Received());
  ASSERT_GE(pings.size(), 3u) << "attempts of the first ping, one stop ping\n" << Describe(o, w);
  EXPECT_EQ(pings.back(), "Stopped");
  EXPECT_EQ(pings.end()[-2], "Alive") << "a single stop ping";
}

TEST(EndToEnd, RefusedFirstPingKeepsTheInstallation) {
  Options opts;
  opts.faults = {{"agentping", {{"status", 401}, {"body", "token revoked"}, {"count", 1}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args());
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_THAT(w.Log(), HasSubstr("initial ping failed"));
  const auto all = w.Received();
  EXPECT_TRUE(e2e::OfEndpoint(all, "agentdiscovery").empty());
  EXPECT_TRUE(e2e::OfEndpoint(all, "logbundle").empty());
  const auto pings = PingStatuses(all);
  ASSERT_FALSE(pings.empty()) << Describe(o, w);
  EXPECT_EQ(pings.back(), "Stopped") << "the pinger is stopped and waited for";
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(fs::exists(w.Binary()));
  EXPECT_TRUE(fs::exists(w.DataDir()));
}

TEST(EndToEnd, InterruptWhileWaitingForTheFirstPing) {
  Options opts;
  opts.faults = {{"agentping", {{"hang", true}, {"count", 1}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  w.Start(w.Args());
  ASSERT_TRUE(Eventually([&] { return !e2e::OfEndpoint(w.Received(), "agentping").empty(); }, 60s))
      << "the first ping never arrived";
  kill(w.Process().pid, SIGINT);
  auto status = testchild::Wait(w.Process(), 60000ms);
  EXPECT_EQ(status, 0) << w.Log();
  EXPECT_THAT(w.Log(), HasSubstr("Discovery stopped"));
  EXPECT_TRUE(e2e::OfEndpoint(w.Received(), "agentdiscovery").empty());
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(fs::exists(w.Binary()));
  EXPECT_TRUE(fs::exists(w.DataDir()));
}

TEST(EndToEnd, PersistKeepsTheInstallation) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << Describe(o, w);
  EXPECT_EQ(e2e::OfEndpoint(w.Received(), "agentdiscovery").size(), 1u);
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(fs::exists(w.Binary()));
  EXPECT_TRUE(fs::exists(w.DataDir() + "/tavenrick.discover.log"));
}

TEST(EndToEnd, CommandLineLogLevelOverridesTheBackends) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::optional<std::string> envLevel;
    std::string want;
  };
  const Case cases[] = {
      {"flag", {"--log-level", "warn"}, std::nullopt, "Warn"},
      {"environment alone", {}, "error", "Info"},
  };
  for (const auto& c : cases) {
    Options opts;
    opts.agentConfig = [](json& cfg) { cfg["logLevel"] = "Info"; };
    World w(opts);
    ASSERT_TRUE(w.BackendUp()) << c.name;
    if (c.envLevel) w.Env()["TAVENRICK_LOG_LEVEL"] = *c.envLevel;
    auto extra = c.extra;
    extra.push_back("--persist");
    auto o = w.Run(w.Args(extra));
    ASSERT_EQ(o.status, 0) << c.name << "\n" << Describe(o, w);
    auto pings = e2e::OfEndpoint(w.Received(), "agentping");
    ASSERT_FALSE(pings.empty()) << c.name;
    json first = json::parse(pings.front().body, nullptr, false);
    ASSERT_TRUE(first.is_object()) << c.name;
    EXPECT_EQ(first["agentConfig"].value("logLevel", ""), c.want) << c.name;
  }
}

TEST(EndToEnd, FailedBundleUploadStillEndsWellAndRemoves) {
  Options opts;
  opts.faults = {{"logbundle", {{"status", 403}, {"body", "no bundles today"}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args());
  ASSERT_EQ(o.status, 0) << Describe(o, w);
  EXPECT_EQ(e2e::OfEndpoint(w.Received(), "logbundle").size(), 1u) << "a refusal is not retried";
  EXPECT_TRUE(Eventually([&] { return Removed(w); }, 40s));
}

}  // namespace

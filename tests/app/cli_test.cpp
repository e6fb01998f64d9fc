#include "app/cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/version.h"

namespace {

using app::CommandId;
using Args = std::vector<std::string>;

// A command tree whose initializer and discover body only record what they saw.
struct Tree {
  std::ostringstream out;
  int initCalls = 0;
  app::InitInputs inputs;
  std::optional<int> initResult;
  int discoverCalls = 0;
  core::Error discoverErr;
  int scanCalls = 0;
  core::Error scanErr;
  app::CommandTree tree{[this](app::Store&, const app::InitInputs& in) {
                          ++initCalls;
                          inputs = in;
                          return initResult;
                        },
                        [this](const core::Context&, const app::Store&) {
                          ++discoverCalls;
                          return discoverErr;
                        },
                        out,
                        [this](const core::Context&, const app::Store&) {
                          ++scanCalls;
                          return scanErr;
                        }};

  app::ExecResult Exec(const Args& args) { return tree.Execute(core::Context::Background(), args); }
};

TEST(CliTest, FindSkipsFlagsAndTheirValues) {
  struct Case {
    Args args;
    CommandId want;
  };
  const Case cases[] = {
      {{}, CommandId::kRoot},
      {{"discover"}, CommandId::kDiscover},
      {{"--log-level", "info", "discover"}, CommandId::kDiscover},
      {{"--log-level=info", "discover", "-t", "x"}, CommandId::kDiscover},
      {{"--config", "discover"}, CommandId::kRoot},  // "discover" is the value of --config
      {{"--no-log-file", "discover"}, CommandId::kDiscover},
      {{"--version"}, CommandId::kRoot},
      {{"help", "discover"}, CommandId::kHelp},
      {{"foo", "discover"}, CommandId::kRoot},
      {{"--", "discover"}, CommandId::kRoot},
      {{"scan", "--probes", "p.json"}, CommandId::kScan},
      {{"--log-level", "warn", "scan"}, CommandId::kScan},
      {{"--probes", "discover", "scan"}, CommandId::kScan},  // "discover" is the value of --probes
  };
  Tree t;
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    EXPECT_EQ(t.tree.Find(c.args), c.want) << "args: " << name;
  }
}

TEST(CliTest, RootFlagsBeforeOrAfterDiscoverAndShortForms) {
  const Args variants[] = {
      {"--log-level", "info", "--no-log-file", "discover", "-C", "/ca.pem", "-p", "-t", "/tok", "--scan-throttle",
       "1000ms"},
      {"discover", "--ca=/ca.pem", "--persist", "--token-file", "/tok", "--scan-throttle=1000ms", "--log-level",
       "info", "--no-log-file"},
  };
  for (const auto& args : variants) {
    Tree t;
    auto r = t.Exec(args);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_FALSE(r.exitStatus);
    EXPECT_EQ(t.discoverCalls, 1);
    EXPECT_EQ(t.inputs.logLevel, "info");
    EXPECT_TRUE(t.inputs.noLogFile);
    app::Store& s = t.tree.ConfigStore();
    EXPECT_EQ(s.GetString("ca"), "/ca.pem");
    EXPECT_EQ(s.GetString("token-file"), "/tok");
    EXPECT_TRUE(*s.GetBool("persist"));
    EXPECT_EQ(s.GetString("scan-throttle"), "1s") << "a duration flag reads back in its short form";
    EXPECT_TRUE(s.GivenOnCommandLine("log-level"));
    EXPECT_FALSE(s.GivenOnCommandLine("config"));
  }
}

TEST(CliTest, DefaultsWhenNothingIsGiven) {
  Tree t;
  auto r = t.Exec({"discover"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(t.inputs.logLevel, "debug");
  EXPECT_FALSE(t.inputs.noLogFile);
  EXPECT_EQ(t.inputs.configPath, "");
  EXPECT_EQ(t.inputs.configName, "");
  app::Store& s = t.tree.ConfigStore();
  EXPECT_EQ(s.GetString("scan-throttle"), "50ms");
  EXPECT_FALSE(s.GivenOnCommandLine("scan-throttle"));
  EXPECT_FALSE(*s.GetBool("persist"));
}

TEST(CliTest, FailuresBeforeTheInitializer) {
  struct Case {
    const char* name;
    Args args;
    const char* wantInError;
  };
  const Case cases[] = {
      {"bad duration", {"discover", "--scan-throttle", "fast"}, "time: invalid duration \"fast\""},
      {"unknown flag", {"--bogus"}, "--bogus"},
      {"unknown flag of discover", {"discover", "--bogus"}, "--bogus"},
      {"unknown command", {"sweep"}, "sweep"},
      {"discover flag on the root", {"--persist"}, "--persist"},
      {"missing value", {"discover", "--token-file"}, "token-file"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.Exec(c.args);
    ASSERT_TRUE(r.err) << c.name;
    EXPECT_NE(r.err.Text().find(c.wantInError), std::string::npos) << c.name << ": " << r.err.Text();
    EXPECT_EQ(t.initCalls, 0) << c.name;
    EXPECT_EQ(t.discoverCalls, 0) << c.name;
    EXPECT_EQ(t.out.str(), "") << c.name << ": errors and usage are not printed";
  }
}

TEST(CliTest, HelpFlagPrintsHelpAndStopsBeforeTheInitializer) {
  const Args cases[] = {{"--help"}, {"-h"}, {"discover", "--help"}, {"discover", "-h"}};
  for (const auto& args : cases) {
    Tree t;
    auto r = t.Exec(args);
    EXPECT_FALSE(r.err) << args.back();
    EXPECT_FALSE(r.exitStatus);
    EXPECT_EQ(t.initCalls, 0);
    EXPECT_EQ(t.discoverCalls, 0);
    EXPECT_NE(t.out.str().find("Usage:"), std::string::npos) << t.out.str();
    if (args.size() == 2) {
      EXPECT_NE(t.out.str().find("--scan-throttle"), std::string::npos) << t.out.str();
      EXPECT_NE(t.out.str().find("--log-level"), std::string::npos) << "inherited flags are listed too";
    }
  }
}

TEST(CliTest, HelpCommandRunsTheInitializerThenPrints) {
  Tree t;
  auto r = t.Exec({"help", "discover"});
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(t.initCalls, 1);
  EXPECT_EQ(t.discoverCalls, 0);
  EXPECT_NE(t.out.str().find("Run the discover"), std::string::npos) << t.out.str();
  Tree root;
  EXPECT_FALSE(root.Exec({"help"}).err);
  EXPECT_NE(root.out.str().find("discover"), std::string::npos) << root.out.str();
  EXPECT_NE(root.out.str().find("--version"), std::string::npos) << root.out.str();
}

TEST(CliTest, VersionOnTheRootPrintsAndEnds) {
  for (const Args& args : {Args{"--version"}, Args{"--log-level", "info", "--version"}}) {
    Tree t;
    auto r = t.Exec(args);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(t.initCalls, 1) << "the initializer runs first";
    EXPECT_EQ(t.out.str(), app::version::String("tavenrick") + "\n");
  }
}

TEST(CliTest, NoArgumentsDoesNothing) {
  Tree t;
  auto r = t.Exec({});
  EXPECT_FALSE(r.err);
  EXPECT_FALSE(r.exitStatus);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.discoverCalls, 0);
}

TEST(CliTest, DiscoverIgnoresTheVersionSwitch) {
  Tree t;
  auto r = t.Exec({"discover", "--version"});
  EXPECT_FALSE(r.exitStatus);
  EXPECT_EQ(t.discoverCalls, 1);
  EXPECT_EQ(t.out.str(), "");
}

TEST(CliTest, InitializerStatusEndsBeforeTheBody) {
  Tree t;
  t.initResult = 1;
  auto r = t.Exec({"discover"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(t.discoverCalls, 0);
}

TEST(CliTest, DiscoverErrorIsTheCommandsError) {
  Tree t;
  t.discoverErr = core::Error::New("unable to start run: x");
  auto r = t.Exec({"discover"});
  EXPECT_EQ(r.err.Text(), "unable to start run: x");
}

TEST(CliTest, InitializerSeesConfigFlags) {
  Tree t;
  ASSERT_FALSE(t.Exec({"--config", "/c.yaml", "--config-name", "agent"}).err);
  EXPECT_EQ(t.inputs.configPath, "/c.yaml");
  EXPECT_EQ(t.inputs.configName, "agent");
}

}  // namespace

namespace {

TEST(CliTest, ScanFlagsReachTheStoreAndTheScanBody) {
  Tree t;
  auto r = t.Exec({"scan", "--probes", "/p.json", "--user", "Jane", "--output=/out.json", "--scan-throttle", "250ms"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(t.scanCalls, 1);
  EXPECT_EQ(t.discoverCalls, 0);
  app::Store& s = t.tree.ConfigStore();
  EXPECT_EQ(s.GetString("probes"), "/p.json");
  EXPECT_EQ(s.GetString("user"), "Jane");
  EXPECT_EQ(s.GetString("output"), "/out.json");
  EXPECT_EQ(s.GetString("scan-throttle"), "250ms");
  EXPECT_TRUE(s.GivenOnCommandLine("scan-throttle"));
}

TEST(CliTest, ScanTakesNoLogFileCreatesNoFolderAndLogsWarningsUnlessAsked) {
  struct Case {
    Args args;
    std::string level;
  };
  const Case cases[] = {
      {{"scan", "--probes", "p"}, "warn"},
      {{"--log-level", "debug", "scan", "--probes", "p"}, "debug"},
      {{"scan", "--probes", "p", "--log-level=info"}, "info"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.Exec(c.args);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(t.inputs.logLevel, c.level);
    EXPECT_TRUE(t.inputs.noLogFile);
    EXPECT_FALSE(t.inputs.createDirs);
  }
  Tree d;
  ASSERT_FALSE(d.Exec({"discover"}).err);
  EXPECT_TRUE(d.inputs.createDirs) << "discover keeps creating its folders";
  EXPECT_FALSE(d.inputs.noLogFile);
}

TEST(CliTest, ScanThrottleDefaultOfDiscoverIsKept) {
  // The two commands share the key; a scan without the flag leaves the store's default
  // (discover's) alone and gives no command-line value.
  Tree t;
  ASSERT_FALSE(t.Exec({"scan", "--probes", "p"}).err);
  EXPECT_FALSE(t.tree.ConfigStore().GivenOnCommandLine("scan-throttle"));
  EXPECT_EQ(t.tree.ConfigStore().GetString("scan-throttle"), "50ms");
}

TEST(CliTest, ScanFlagsBelongToScanOnly) {
  const Args bad[] = {
      {"discover", "--probes", "p"},
      {"discover", "--user", "x"},
      {"scan", "--token-file", "t"},
      {"scan", "--persist"},
      {"scan", "--scan-throttle", "fast"},
      {"scan", "--probes"},
  };
  for (const auto& args : bad) {
    Tree t;
    auto r = t.Exec(args);
    EXPECT_TRUE(r.err) << args[0] << " " << args[1];
    EXPECT_EQ(t.initCalls, 0);
    EXPECT_EQ(t.scanCalls + t.discoverCalls, 0);
  }
}

TEST(CliTest, ScanErrorIsTheCommandsErrorAndHelpDescribesScan) {
  Tree t;
  t.scanErr = core::Error::New("unable to read probes file 'x': boom");
  auto r = t.Exec({"scan", "--probes", "x"});
  EXPECT_EQ(r.err.Text(), "unable to read probes file 'x': boom");
  EXPECT_FALSE(r.exitStatus);

  Tree h;
  ASSERT_FALSE(h.Exec({"help", "scan"}).err);
  EXPECT_NE(h.out.str().find("--probes"), std::string::npos) << h.out.str();
  EXPECT_NE(h.out.str().find("--output"), std::string::npos);
  EXPECT_EQ(h.out.str().find("--token-file"), std::string::npos);
}

}  // namespace

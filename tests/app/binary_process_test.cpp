// Runs the built executable as a separate process and checks what it prints and its
// exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/version.h"
#include "platform/instance_lock.h"
#include "platform/notify_listener.h"
#include "common/temp_dir.h"
#include "platform/test_child.h"

namespace {

using Args = std::vector<std::string>;

// Runs the executable with its home and configuration folders inside `dir`.
struct Binary {
  TempDir dir;
  testchild::EnvChanges env;

  Binary() {
    env["HOME"] = dir / "home";
    env["XDG_DATA_HOME"] = dir / "data";
    env["XDG_CONFIG_HOME"] = dir / "config";
    env["XDG_CONFIG_DIRS"] = dir / "xdg";
    env["NOTIFY_SOCKET"] = std::nullopt;
    for (const char* k : {"TAVENRICK_CONFIG", "TAVENRICK_CONFIG_NAME", "TAVENRICK_LOG_LEVEL", "TAVENRICK_VERSION",
                          "TAVENRICK_NO_LOG_FILE", "TAVENRICK_PERSIST", "TAVENRICK_SCAN_THROTTLE",
                          "TAVENRICK_TOKEN_FILE", "TAVENRICK_CA", "TAVENRICK_RETRY_BUDGET",
                          "TAVENRICK_START_SPREAD"}) {
      env[k] = std::nullopt;
    }
  }

  // The log file's text ("" while there is none). Without a terminal the records go there.
  std::string LogFile() const {
    std::ifstream in(dir / "data/tavenrick/tavenrick.discover.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Every record the runs wrote: standard error and the log file.
  std::string Records(const testchild::Outcome& o) const { return o.err + LogFile(); }

  testchild::Outcome Run(Args args) {
    args.insert(args.begin(), DISCOVERY_BINARY);
    return testchild::Run(args, env);
  }
};

std::string Describe(const testchild::Outcome& o) { return "stdout: " + o.out + "\nstderr: " + o.err; }

TEST(BinaryTest, VersionPrintsTheTextAndALineBreak) {
  Binary b;
  auto o = b.Run({"--version"});
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(o.out, app::version::String("tavenrick") + "\n");
  std::string file = b.LogFile();
  EXPECT_NE(file.find(" INF Version name=tavenrick "), std::string::npos)
      << "the initializer ran first and logged to the data folder: " << b.Records(o);
  EXPECT_EQ(file.find('\x1b'), std::string::npos) << "no escape sequences in the log file";
}

TEST(BinaryTest, NoArgumentsPrintsNothing) {
  Binary b;
  auto o = b.Run({});
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(o.out, "");
}

TEST(BinaryTest, VersionFromTheEnvironment) {
  Binary b;
  b.env["TAVENRICK_VERSION"] = "true";
  auto o = b.Run({});
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(o.out, app::version::String("tavenrick") + "\n");
}

TEST(BinaryTest, BadCommandLinesFailBeforeAnythingElse) {
  struct Case {
    Args args;
    const char* wantInErr;
    const char* wantRecord;
  };
  const Case cases[] = {
      {{"discover", "--scan-throttle", "fast"}, "time: invalid duration \\\"fast\\\"", "Unable to execute server run"},
      {{"--bogus"}, "--bogus", "Unable to execute server run"},
      {{"scan", "--probes"}, "--probes: 1 required TEXT missing", "Unable to run local scan"},
      {{"scan", "--scan-throttle", "fast"}, "time: invalid duration \\\"fast\\\"", "Unable to run local scan"},
  };
  for (const auto& c : cases) {
    Binary b;
    auto o = b.Run(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0] << "\n" << Describe(o);
    EXPECT_EQ(o.out, "") << c.args[0];
    EXPECT_NE(o.err.find(c.wantRecord), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.wantInErr), std::string::npos) << o.err;
    EXPECT_EQ(b.Records(o).find("Version"), std::string::npos) << "the initializer must not have run: " << o.err;
  }
}

TEST(BinaryTest, ConfigurationFileFailures) {
  struct Case {
    const char* name;
    Args args;
    std::string envConfig;
    std::string searchFile;  // under XDG_CONFIG_HOME/tavenrick
    const char* wantInErr;
  };
  const Case cases[] = {
      {"--config missing", {"--config", "/nonexistent/tavenrick.yaml"}, "", "", "Config file does not exist"},
      {"TAVENRICK_CONFIG missing", {}, "/nonexistent/t.yaml", "", "Config file does not exist"},
      {"found ini", {}, "", "tavenrick.ini", "Unable to read config"},
  };
  for (const auto& c : cases) {
    Binary b;
    if (!c.envConfig.empty()) b.env["TAVENRICK_CONFIG"] = c.envConfig;
    if (!c.searchFile.empty()) {
      std::filesystem::create_directories(b.dir / "config/tavenrick");
      std::ofstream(b.dir / ("config/tavenrick/" + c.searchFile)) << "log-level=info\n";
    }
    auto o = b.Run(c.args);
    EXPECT_EQ(o.status, 1) << c.name << "\n" << Describe(o);
    EXPECT_NE(b.Records(o).find(c.wantInErr), std::string::npos) << c.name << "\n" << b.Records(o);
  }
}

TEST(BinaryTest, SearchedConfigurationFileIsRead) {
  struct Case {
    const char* name;
    std::string file;  // under the folder
    std::string folder;
    Args args;
    testchild::EnvChanges env;
    bool wantVersion;
  };
  const Case cases[] = {
      {"home yaml", "tavenrick.yaml", "config/tavenrick", {}, {}, true},
      {"system toml", "tavenrick.toml", "xdg/tavenrick", {}, {}, true},
      {"name from the environment", "agent.json", "config/tavenrick", {}, {{"TAVENRICK_CONFIG_NAME", "agent"}}, true},
      {"name from the flag", "agent.env", "config/tavenrick", {"--config-name", "agent"}, {}, true},
      {"environment over file", "tavenrick.yaml", "config/tavenrick", {}, {{"TAVENRICK_VERSION", "false"}}, false},
      {"other name not read", "agent.yaml", "config/tavenrick", {}, {}, false},
  };
  for (const auto& c : cases) {
    Binary b;
    for (const auto& [k, v] : c.env) b.env[k] = v;
    std::filesystem::create_directories(b.dir / c.folder);
    std::string text = c.file.find(".json") != std::string::npos   ? "{\"version\": true}"
                       : c.file.find(".toml") != std::string::npos ? "version = true\n"
                       : c.file.find(".env") != std::string::npos  ? "version=true\n"
                                                                   : "version: true\n";
    std::ofstream(b.dir / (c.folder + "/" + c.file)) << text;
    auto o = b.Run(c.args);
    EXPECT_EQ(o.status, 0) << c.name << "\n" << Describe(o);
    EXPECT_EQ(o.out, c.wantVersion ? app::version::String("tavenrick") + "\n" : "") << c.name;
  }
}

TEST(BinaryTest, SecondDiscoverEndsAtOnceWithoutOutput) {
  auto lock = platform::NewInstanceLock(platform::kInstanceLockName);
  ASSERT_FALSE(lock->Open());
  core::Error err;
  ASSERT_EQ(lock->TryAcquire(err), platform::LockAttempt::kHeld) << "the instance lock is taken by something else";

  Binary b;
  auto second = b.Run({"discover"});
  EXPECT_EQ(second.status, 0) << Describe(second);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "") << "a second instance writes nothing";
  EXPECT_FALSE(std::filesystem::exists(b.dir / "data/tavenrick")) << "not even a log file";

  // Help and version never touch the lock.
  // The discover body ignores --version, so the run starts and fails for want of a token.
  auto version = b.Run({"discover", "--version"});
  EXPECT_EQ(version.status, 1) << Describe(version);
  EXPECT_NE(b.Records(version).find("Version"), std::string::npos) << "discover ran";
  auto help = b.Run({"discover", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--scan-throttle"), std::string::npos) << help.out;

  lock->Release();
  std::filesystem::remove(b.dir / "data/tavenrick/tavenrick.discover.log");
  auto first = b.Run({"discover"});
  EXPECT_EQ(first.status, 1) << "no token file: the run starts and fails. " << Describe(first);
  EXPECT_NE(b.Records(first).find("Version"), std::string::npos) << "with the lock free the run starts";
}

TEST(BinaryTest, ServiceModeReportsToTheManager) {
  Binary b;
  testchild::NotifyListener manager(b.dir / "notify");
  ASSERT_TRUE(manager.ok());
  b.env["NOTIFY_SOCKET"] = b.dir / "notify";
  auto o = b.Run({});
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(manager.Next(), "STATUS=starting");
  EXPECT_EQ(manager.Next(), "READY=1");
  EXPECT_EQ(manager.Next(), "STOPPING=1");
  EXPECT_EQ(manager.Next(), "STATUS=stopped (exit status 0)\nEXIT_STATUS=0");

  auto failed = b.Run({"discover", "--bogus"});
  EXPECT_EQ(failed.status, 1) << Describe(failed);
  EXPECT_NE(b.Records(failed).find("Aborting service run due to error"), std::string::npos) << b.Records(failed);
}

TEST(BinaryTest, ServiceModeReportsTheStopBeforeAnEarlyEnd) {
  Binary b;
  testchild::NotifyListener manager(b.dir / "notify");
  ASSERT_TRUE(manager.ok());
  b.env["NOTIFY_SOCKET"] = b.dir / "notify";
  // A missing token file ends the process from the run's own thread.
  auto o = b.Run({"discover", "--token-file", b.dir / "missing.token"});
  EXPECT_EQ(o.status, 1) << Describe(o);
  EXPECT_NE(b.Records(o).find("Token file does not exist"), std::string::npos) << b.Records(o);
  EXPECT_EQ(manager.Next(), "STATUS=starting");
  EXPECT_EQ(manager.Next(), "READY=1");
  EXPECT_EQ(manager.Next(), "STATUS=stopped (exit status 1)\nEXIT_STATUS=1");
}

TEST(CrashRecoveryTest, ExceptionOnTheMainThreadIsLoggedAndEndsWithTheCrashStatus) {
  auto o = testchild::Run({CRASHER_BINARY});
  EXPECT_EQ(o.status, 2) << Describe(o);
  EXPECT_NE(o.err.find("Discovery panic"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("unable to create directory '/x': boom"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("stacktrace="), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("ThrowFromHere"), std::string::npos) << "the stack of the throw: " << o.err;
}

TEST(CrashRecoveryTest, ExceptionOnAnotherThreadIsNotCaught) {
  auto o = testchild::Run({CRASHER_BINARY, "thread"});
  EXPECT_EQ(o.status, -SIGABRT) << Describe(o);
  EXPECT_EQ(o.err.find("Discovery panic"), std::string::npos) << o.err;
}

}  // namespace

#include "app/discover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app/cli.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/strings.h"
#include "platform/fs.h"

namespace {

using ::testing::HasSubstr;

// A store with the program's flags declared, as the command tree fills it.
struct StoreFixture {
  std::ostringstream out;
  app::CommandTree tree{nullptr, nullptr, out};
  app::Store& ConfigStore() { return tree.ConfigStore(); }
};

// Fake facilities, recording what the command body did.
struct World {
  bool tokenExists = true;
  std::string caContent;
  core::Error caErr;
  core::Error hostErr, machineErr, userErr;
  std::string user = "alice";
  core::Error runErr;
  core::Error closeErr;
  core::Error exeErr;

  std::optional<int> exitStatus;
  std::string tokenOverride;
  bool ran = false;
  std::shared_ptr<const backend::TLSConfig> tls;
  bool closed = false;
  std::optional<std::pair<std::string, std::string>> removed;
  std::optional<backend::Configuration> overridden;
  std::string runHost, runMachine, runUser;
  std::optional<core::Duration> runThrottle;
  std::optional<app::RunPacing> pacing;

  app::DiscoverDeps Deps() {
    app::DiscoverDeps d;
    d.configureLogging = [this](const app::DiscoverSettings&) {
      return std::function<core::Error()>([this] {
        closed = true;
        return closeErr;
      });
    };
    d.exists = [this](const std::string&) -> core::Result<bool> { return tokenExists; };
    d.absolutePath = [](const std::string& p) -> core::Result<std::string> {
      return p.front() == '/' ? p : "/work/dir/" + p;
    };
    d.setTokenFileOverride = [this](const std::string& p) { tokenOverride = p; };
    d.readFile = [this](const std::string&) -> core::Result<std::string> {
      if (caErr) return caErr;
      return caContent;
    };
    d.hostName = [this]() -> core::Result<std::string> {
      if (hostErr) return hostErr;
      return std::string("host1");
    };
    d.machineID = [this]() -> core::Result<std::string> {
      if (machineErr) return machineErr;
      return std::string("mid");
    };
    d.currentUser = [this]() -> core::Result<std::string> {
      if (userErr) return userErr;
      return user;
    };
    d.run = [this](const core::Context&, app::RunnerOptions o, const app::ConfigCallback& cb) {
      ran = true;
      pacing = o.pacing;
      runHost = o.hostname;
      runMachine = o.machineID;
      runUser = o.username;
      runThrottle = o.scanThrottle;
      tls = std::move(o.tlsConfig);
      backend::Configuration cfg;
      cfg.Agent = backend::AgentConfig();
      cfg.Agent->LogLevel = "Warn";
      cfg.Agent->ScanThrottle = "50ms";
      cb(cfg);
      overridden = cfg;
      return runErr;
    };
    d.executablePath = [this]() -> core::Result<std::string> {
      if (exeErr) return exeErr;
      return std::string("/opt/t/tavenrick-discovery");
    };
    d.dataDir = [] { return std::string("/home/alice/.local/share/tavenrick"); };
    d.removeArtifacts = [this](const std::string& dir, const std::string& exe) {
      removed = std::make_pair(dir, exe);
      return core::Error();
    };
    d.exitProcess = [this](int status) { exitStatus = status; };
    return d;
  }
};

core::Error Discover(World& w, app::Store& store, const core::Context& ctx = core::Context::Background()) {
  return app::RunDiscover(ctx, store, w.Deps());
}

TEST(Discover, FailuresBeforeTheRun) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    std::string text;
  };
  const Case cases[] = {
      {"CA unreadable", [](World& w) { w.caErr = core::Error::New("open /x/ca.pem: permission denied"); },
       "unable to read CA file '/x/ca.pem': open /x/ca.pem: permission denied"},
      {"CA without a certificate", [](World& w) { w.caContent = "-----BEGIN PRIVATE KEY-----\nc2VjcmV0\n-----END PRIVATE KEY-----\n"; },
       "unable to append CA to cert pool: /x/ca.pem"},
      {"host name", [](World& w) { w.hostErr = core::Error::New("gethostname: x"); }, "unable to get hostname: gethostname: x"},
      {"machine identifier", [](World& w) { w.machineErr = core::Error::New("no id"); }, "unable to retrieve machine ID: no id"},
      {"current user", [](World& w) { w.userErr = core::Error::New("no entry"); }, "unable to retrieve current user: no entry"},
      {"empty user", [](World& w) { w.user.clear(); }, "current user has an empty username"},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    f.ConfigStore().SetFromCommandLine(app::kKeyCA, "/x/ca.pem");
    World w;
    w.caContent = "not a certificate";
    c.setup(w);
    if (std::string(c.name) != "CA unreadable" && std::string(c.name) != "CA without a certificate") {
      f.ConfigStore().SetFromCommandLine(app::kKeyCA, "");
    }
    core::Error err = Discover(w, f.ConfigStore());
    EXPECT_EQ(err.Text(), c.text) << c.name;
    EXPECT_FALSE(w.ran) << c.name;
    EXPECT_FALSE(w.removed) << c.name;
  }
}

// The CA file is read like every outside file (the reader refuses what is not a regular
// file: see discover_posix_test.cpp); a failed read ends the command before the run, with
// the OS's reason.
TEST(Discover, CAFileIsReadOnlyFromARegularFile) {
  TempDir dir;
  const std::string missing = dir / "none.pem";
  StoreFixture f;
  f.ConfigStore().SetFromCommandLine(app::kKeyCA, missing);
  World w;
  app::DiscoverDeps deps = w.Deps();
  deps.readFile = app::DefaultDiscoverDeps().readFile;
  core::Error err = app::RunDiscover(core::Context::Background(), f.ConfigStore(), deps);
  // The OS's own words for a missing file follow the prefix.
  const std::string prefix = "unable to read CA file '" + missing + "': open " + missing + ": ";
  EXPECT_EQ(err.Text().rfind(prefix, 0), 0u) << err.Text();
  EXPECT_GT(err.Text().size(), prefix.size()) << err.Text();
  EXPECT_TRUE(err.Is(platform::ErrNotExist())) << err.Text();
  EXPECT_FALSE(w.ran);
}

TEST(Discover, MissingTokenFileEndsTheProcess) {
  LogCapture log;
  StoreFixture f;
  f.ConfigStore().SetFromCommandLine(app::kKeyTokenFile, "missing.token");
  World w;
  w.tokenExists = false;
  (void)Discover(w, f.ConfigStore());
  EXPECT_EQ(w.exitStatus, 1);
  EXPECT_FALSE(w.ran);
  bool logged = false;
  for (const auto& r : log.records()) {
    if (r.msg == "Token file does not exist") {
      logged = true;
      EXPECT_EQ(r.Attr("path"), "missing.token");
      EXPECT_EQ(r.Attr("cmd"), "discover");
    }
  }
  EXPECT_TRUE(logged);
}

TEST(Discover, RelativeTokenFileBecomesAbsolute) {
  StoreFixture f;
  f.ConfigStore().SetFromCommandLine(app::kKeyTokenFile, "conf/t.token");
  f.ConfigStore().SetFromCommandLine(app::kKeyPersist, "true");
  World w;
  EXPECT_FALSE(Discover(w, f.ConfigStore()));
  EXPECT_EQ(w.tokenOverride, "/work/dir/conf/t.token");
  EXPECT_FALSE(w.exitStatus);
}

TEST(Discover, EndOfRun) {
  struct Case {
    const char* name;
    bool persist;
    core::Error runErr;
    core::Error closeErr;
    std::string text;
    bool closed;
    bool removed;
    bool runContextCancelled = false;
  };
  const Case cases[] = {
      {"completed", false, {}, {}, "", true, true},
      {"persist", true, {}, {}, "", false, false},
      {"cancelled", false, core::Wrap("unable to get zuno info", core::ErrCanceled()), {}, "", false, false, true},
      {"failed", false, core::Error::New("initial ping failed: unauthorized"), {},
       "unable to start run: initial ping failed: unauthorized", false, false},
      // A per-attempt time limit is a failure, not a stop of the run.
      {"attempts timed out", false, core::Wrap("unable to get zuno info", core::ErrDeadlineExceeded()), {},
       "unable to start run: unable to get zuno info: context deadline exceeded", false, false},
      {"timed out while the run was stopped", false,
       core::Wrap("unable to get zuno info", core::ErrDeadlineExceeded()), {},
       "unable to start run: unable to get zuno info: context deadline exceeded", false, false, true},
      // A cancellation that is not the run context's own is a failure too.
      {"cancellation of another context", false, core::Wrap("unable to get zuno info", core::ErrCanceled()), {},
       "unable to start run: unable to get zuno info: context canceled", false, false},
      {"log close fails", false, {}, core::Error::New("close: bad fd"), "unable to close logger: close: bad fd", true,
       false},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    if (c.persist) f.ConfigStore().SetFromCommandLine(app::kKeyPersist, "true");
    World w;
    w.runErr = c.runErr;
    w.closeErr = c.closeErr;
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    if (c.runContextCancelled) cancel();
    core::Error err = Discover(w, f.ConfigStore(), ctx);
    cancel();
    EXPECT_EQ(err.Text(), c.text) << c.name;
    EXPECT_EQ(w.closed, c.closed) << c.name;
    EXPECT_EQ(w.removed.has_value(), c.removed) << c.name;
    if (c.removed && w.removed) {
      EXPECT_EQ(w.removed->first, "/home/alice/.local/share/tavenrick") << c.name;
      EXPECT_EQ(w.removed->second, "/opt/t/tavenrick-discovery") << c.name;
    }
    EXPECT_EQ(w.runHost + "|" + w.runMachine + "|" + w.runUser, "host1|mid|alice") << c.name;
  }
}

TEST(Discover, FlagOverridesOnlyFromCommandLineOrFile) {
  struct Case {
    const char* name;
    std::function<void(app::Store&)> setup;
    std::string level;
    std::string throttle;
    std::optional<core::Duration> scanThrottle;  // what the run's scanner is handed over the backend's
  };
  const Case cases[] = {
      {"nothing given", [](app::Store&) {}, "Warn", "50ms", std::nullopt},
      {"level on the command line", [](app::Store& s) { s.SetFromCommandLine(app::kKeyLogLevel, "debug"); }, "Debug",
       "50ms", std::nullopt},
      {"zero throttle on the command line", [](app::Store& s) { s.SetFromCommandLine(app::kKeyScanThrottle, "0s"); },
       "Warn", "0s", core::Duration::zero()},
      {"both in the file",
       [](app::Store& s) {
         app::ConfigValues v;
         v[app::kKeyLogLevel] = app::ConfigValue{"error", true};
         v[app::kKeyScanThrottle] = app::ConfigValue{"1s", true};
         ASSERT_FALSE(s.LoadFile(v));
       },
       "Error", "1s", std::chrono::seconds(1)},
      {"environment only",
       [](app::Store& s) {
         s.EnableEnvironment("TAVENRICK", [](const std::string& k) -> std::optional<std::string> {
           if (k == "TAVENRICK_LOG_LEVEL") return "error";
           if (k == "TAVENRICK_SCAN_THROTTLE") return "2s";
           return std::nullopt;
         });
       },
       "Warn", "50ms", std::nullopt},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    c.setup(f.ConfigStore());
    f.ConfigStore().SetFromCommandLine(app::kKeyPersist, "true");
    World w;
    ASSERT_FALSE(Discover(w, f.ConfigStore())) << c.name;
    ASSERT_TRUE(w.overridden) << c.name;
    EXPECT_EQ(w.overridden->Agent->LogLevel, c.level) << c.name;
    EXPECT_EQ(w.overridden->Agent->ScanThrottle, c.throttle) << c.name;
    EXPECT_EQ(w.runThrottle, c.scanThrottle) << c.name;
  }
}

// The retry budget and the start-up spread travel as every flag does: command line,
// environment, configuration file, default; bad values fail the command.
TEST(Discover, PacingFromEverySource) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(app::Store&)> setup;
    core::Duration budget;
    core::Duration spread;
    std::string error;  // expected start of the command's error, "" for none
  };
  const Case cases[] = {
      {"defaults", [](app::Store&) {}, 15min, 0s, ""},
      {"command line",
       [](app::Store& s) {
         s.SetFromCommandLine(app::kKeyRetryBudget, "2m");
         s.SetFromCommandLine(app::kKeyStartSpread, "10m");
       },
       2min, 10min, ""},
      {"environment",
       [](app::Store& s) {
         s.EnableEnvironment("TAVENRICK", [](const std::string& k) -> std::optional<std::string> {
           if (k == "TAVENRICK_RETRY_BUDGET") return "30s";
           if (k == "TAVENRICK_START_SPREAD") return "1m30s";
           return std::nullopt;
         });
       },
       30s, 90s, ""},
      {"configuration file",
       [](app::Store& s) {
         app::ConfigValues v;
         v[app::kKeyRetryBudget] = app::ConfigValue{"1h", true};
         v[app::kKeyStartSpread] = app::ConfigValue{"5m", true};
         ASSERT_FALSE(s.LoadFile(v));
       },
       1h, 5min, ""},
      {"zero budget", [](app::Store& s) { s.SetFromCommandLine(app::kKeyRetryBudget, "0s"); }, 0s, 0s,
       "key 'retry-budget': must be positive, got 0s"},
      {"negative spread", [](app::Store& s) { s.SetFromCommandLine(app::kKeyStartSpread, "-1s"); }, 0s, 0s,
       "key 'start-spread': must not be negative, got -1s"},
      {"not a duration", [](app::Store& s) { s.SetFromCommandLine(app::kKeyRetryBudget, "soon"); }, 0s, 0s,
       "key 'retry-budget': time: invalid duration"},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    c.setup(f.ConfigStore());
    f.ConfigStore().SetFromCommandLine(app::kKeyPersist, "true");
    World w;
    core::Error err = Discover(w, f.ConfigStore());
    if (!c.error.empty()) {
      EXPECT_EQ(err.Text().rfind(c.error, 0), 0u) << c.name << ": " << err.Text();
      EXPECT_FALSE(w.ran) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    ASSERT_TRUE(w.pacing) << c.name;
    EXPECT_EQ(w.pacing->retryBudget, c.budget) << c.name;
    EXPECT_EQ(w.pacing->startSpread, c.spread) << c.name;
  }
}

}  // namespace

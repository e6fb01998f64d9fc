#include "app/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/initializer.h"
#include "common/file_io.h"
#include "common/temp_dir.h"

namespace {

using app::Store;
using app::ValueType;

Store Declared() {
  Store s;
  s.Declare("log-level", ValueType::kText, "debug");
  s.Declare("persist", ValueType::kBool, "false");
  s.Declare("scan-throttle", ValueType::kDuration, "50ms");
  return s;
}

using testio::WriteFile;

// One precedence case: where the value of `key` may come from, and what a read gives.
struct PrecedenceCase {
  const char* name;
  const char* key;
  std::optional<std::string> flag;
  std::optional<std::string> env;
  bool envEnabled;
  std::string fileName;  // "" for no file
  std::string fileText;
  std::string want;
  bool wantInFile;
};

TEST(StoreTest, PrecedenceFlagThenEnvironmentThenFileThenDefault) {
  const PrecedenceCase cases[] = {
      {"default only", "log-level", {}, {}, true, "", "", "debug", false},
      {"file over default (yaml)", "log-level", {}, {}, true, "c.yaml", "log-level: warn\n", "warn", true},
      {"file over default (yml)", "log-level", {}, {}, true, "c.yml", "log-level: warn\n", "warn", true},
      {"file over default (json)", "log-level", {}, {}, true, "c.json", R"({"log-level":"warn"})", "warn", true},
      {"file over default (toml)", "log-level", {}, {}, true, "c.toml", "log-level = \"warn\"\n", "warn", true},
      {"file over default (dotenv)", "log-level", {}, {}, true, "c.env", "log-level=warn\n", "warn", true},
      {"file over default (.dotenv)", "log-level", {}, {}, true, "c.dotenv", "log-level=warn\n", "warn", true},
      {"env over file", "log-level", {}, "error", true, "c.yaml", "log-level: warn\n", "error", true},
      {"env over default", "log-level", {}, "error", true, "", "", "error", false},
      {"env ignored until enabled", "log-level", {}, "error", false, "c.yaml", "log-level: warn\n", "warn", true},
      {"empty env counts as unset", "log-level", {}, "", true, "c.yaml", "log-level: warn\n", "warn", true},
      {"flag over env and file", "log-level", "info", "error", true, "c.yaml", "log-level: warn\n", "info", true},
      {"flag over default", "log-level", "info", {}, true, "", "", "info", false},
      {"other keys of the file", "log-level", {}, {}, true, "c.yaml", "persist: true\n", "debug", false},
      {"switch from file", "persist", {}, {}, true, "c.json", R"({"persist":true})", "true", true},
      {"switch from env over file", "persist", {}, "false", true, "c.toml", "persist = true\n", "false", true},
      {"duration from file", "scan-throttle", {}, {}, true, "c.yaml", "scan-throttle: 2s\n", "2s", true},
      {"duration flag over file", "scan-throttle", "1s", {}, true, "c.yaml", "scan-throttle: 2s\n", "1s", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Store s = Declared();
    if (c.flag) s.SetFromCommandLine(c.key, *c.flag);
    std::map<std::string, std::string> env;
    if (c.env) env[Store::EnvName("tavenrick", c.key)] = *c.env;
    if (c.envEnabled) {
      s.EnableEnvironment("tavenrick", [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
    }
    if (!c.fileName.empty()) {
      WriteFile(dir / c.fileName, c.fileText);
      ASSERT_FALSE(app::LoadConfigFile(s, dir / c.fileName)) << c.name;
    }
    EXPECT_EQ(s.GetString(c.key), c.want) << c.name;
    EXPECT_EQ(s.InConfigFile(c.key), c.wantInFile) << c.name;
    EXPECT_EQ(s.GivenOnCommandLine(c.key), c.flag.has_value()) << c.name;
  }
}

TEST(StoreTest, UnreadableFormatsAndBadFilesFail) {
  struct Case {
    const char* fileName;
    const char* text;
    const char* wantInError;
  };
  const Case cases[] = {
      {"c.ini", "[a]\nlog-level=info\n", "unsupported config type \"ini\""},
      {"c.hcl", "log-level = \"info\"\n", "unsupported config type \"hcl\""},
      {"c.properties", "log-level=info\n", "unsupported config type \"properties\""},
      {"c.yaml", "scan-throttle: [1, 2]\n", "key 'scan-throttle'"},
      {"c.json", R"({"scan-throttle":"fast"})", "time: invalid duration \"fast\""},
      {"c.toml", "persist = \"maybe\"\n", "key 'persist'"},
      {"c.yaml", "log-level: [a\n", "c.yaml"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Store s = Declared();
    WriteFile(dir / c.fileName, c.text);
    core::Error err = app::LoadConfigFile(s, dir / c.fileName);
    ASSERT_TRUE(err) << c.fileName << " " << c.text;
    EXPECT_NE(err.Text().find(c.wantInError), std::string::npos) << c.fileName << ": " << err.Text();
    EXPECT_EQ(s.GetString("scan-throttle"), "50ms") << c.fileName << ": a failed file leaves nothing behind";
    EXPECT_EQ(s.GetString("persist"), "false") << c.fileName;
  }
}

TEST(StoreTest, EnvironmentNames) {
  EXPECT_EQ(Store::EnvName("tavenrick", "log-level"), "TAVENRICK_LOG_LEVEL");
  EXPECT_EQ(Store::EnvName("tavenrick", "scan-throttle"), "TAVENRICK_SCAN_THROTTLE");
  EXPECT_EQ(Store::EnvName("tavenrick", "ca"), "TAVENRICK_CA");
  EXPECT_EQ(Store::EnvName("tavenrick", "no-log-file"), "TAVENRICK_NO_LOG_FILE");
}

TEST(StoreTest, TypedReadsReportBadValues) {
  Store s = Declared();
  s.EnableEnvironment("tavenrick", [](const std::string& name) -> std::optional<std::string> {
    if (name == "TAVENRICK_PERSIST") return "sometimes";
    if (name == "TAVENRICK_SCAN_THROTTLE") return "fast";
    return std::nullopt;
  });
  auto b = s.GetBool("persist");
  ASSERT_FALSE(b.ok());
  EXPECT_NE(b.error().Text().find("persist"), std::string::npos) << b.error().Text();
  auto d = s.GetDuration("scan-throttle");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Text(), "key 'scan-throttle': time: invalid duration \"fast\"");
  EXPECT_FALSE(app::ReadDiscoverSettings(s).ok());
}

TEST(StoreTest, BoolSpellings) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_TRUE(*app::ParseBool(t)) << t;
  for (const char* f : {"", "0", "f", "F", "false", "FALSE", "False"}) EXPECT_FALSE(*app::ParseBool(f)) << f;
  EXPECT_FALSE(app::ParseBool("yes-please").ok());
}

TEST(StoreTest, DiscoverSettingsOverridesOnlyFromCommandLineOrFile) {
  Store s;
  for (const char* k : {"log-level", "ca", "token-file"}) s.Declare(k, ValueType::kText, k == std::string("log-level") ? "debug" : "");
  for (const char* k : {"no-log-file", "persist"}) s.Declare(k, ValueType::kBool, "false");
  s.Declare("scan-throttle", ValueType::kDuration, "50ms");
  s.Declare("retry-budget", ValueType::kDuration, "15m");
  s.Declare("start-spread", ValueType::kDuration, "0s");
  s.EnableEnvironment("tavenrick", [](const std::string& name) -> std::optional<std::string> {
    if (name == "TAVENRICK_LOG_LEVEL") return "warn";
    return std::nullopt;
  });
  app::ConfigValues file;
  file["scan-throttle"] = {"1500ms", true};
  ASSERT_FALSE(s.LoadFile(file));
  s.SetFromCommandLine("persist", "true");
  auto r = app::ReadDiscoverSettings(s);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->logLevel, "warn");
  EXPECT_FALSE(r->logLevelOverride) << "a value from the environment alone is no override";
  EXPECT_TRUE(r->scanThrottleOverride);
  EXPECT_EQ(r->scanThrottleText, "1500ms");
  EXPECT_EQ(r->scanThrottle, std::chrono::milliseconds(1500));
  EXPECT_EQ(r->retryBudget, std::chrono::minutes(15));
  EXPECT_EQ(r->startSpread, std::chrono::seconds(0));
  EXPECT_TRUE(r->persist);
  EXPECT_FALSE(r->noLogFile);
}

}  // namespace

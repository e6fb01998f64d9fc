#include "paths/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <type_traits>

#include "common/temp_dir.h"
#include "platform/dirs.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

// The value of `r`, or "<error: ...>" (failing the test) when it holds an error.
template <typename T>
std::string Value(const core::Result<T>& r) {
  EXPECT_TRUE(r.ok()) << r.error().Text();
  if (!r.ok()) return "<error: " + r.error().Text() + ">";
  if constexpr (std::is_same_v<T, bool>) return *r ? "true" : "false";
  else return *r;
}

void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

// Points the XDG variables into a temporary folder and recomputes the base directories.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      saved_.emplace_back(name, platform::LookupEnv(name));
    }
    SetEnvs(tmp_.Sub("data"), tmp_.Sub("cfg"), tmp_.Sub("sys1") + ":" + tmp_.Sub("sys2"));
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) platform::SetEnv(name, value);
    ResetForTests();
  }
  void SetEnvs(const std::string& data, const std::string& cfg, const std::string& dirs) {
    platform::SetEnv("XDG_DATA_HOME", data);
    platform::SetEnv("XDG_CONFIG_HOME", cfg);
    platform::SetEnv("XDG_CONFIG_DIRS", dirs);
    ResetForTests();
  }

  TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, DirectoriesFromEnvironment) {
  const std::string data = tmp_.Sub("data/tavenrick");
  const std::string cfg = tmp_.Sub("cfg/tavenrick");
  EXPECT_EQ(DataDirPath(), data);
  EXPECT_FALSE(fs::exists(data)) << "DataDirPath must not create";

  EXPECT_EQ(Value(DataDir()), data);
  EXPECT_EQ(Value(ConfigHomeDir()), cfg);
  for (const std::string& dir : {data, cfg}) {
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
  EXPECT_EQ(ConfigSystemDir(), (std::vector<std::string>{tmp_.Sub("sys1/tavenrick"), tmp_.Sub("sys2/tavenrick")}));
  EXPECT_FALSE(fs::exists(tmp_.Sub("sys1"))) << "system directories are not created";
  EXPECT_EQ(Value(LogFile(".discover")), data + "/tavenrick.discover.log");
  EXPECT_EQ(SharedDir(), "/etc/tavenrick");
}

TEST_F(PathsTest, BasesComputedOnceUntilReset) {
  const std::string first = DataDirPath();
  platform::SetEnv("XDG_DATA_HOME", tmp_.Sub("other"));
  EXPECT_EQ(DataDirPath(), first);
  ResetForTests();
  EXPECT_EQ(DataDirPath(), tmp_.Sub("other/tavenrick"));
}

TEST_F(PathsTest, RelativeOverrideIgnored) {
  platform::SetEnv("XDG_DATA_HOME", "relative/data");
  ResetForTests();
  EXPECT_EQ(DataDirPath(), platform::DefaultDataHome() + "/tavenrick");
}

TEST_F(PathsTest, UncreatableDirectoryIsAnErrorWithText) {
  // A dangling link where the base should be: nothing can be made there.
  fs::create_symlink(tmp_.Sub("nowhere/deeper"), tmp_.Sub("dangling"));
  SetEnvs(tmp_.Sub("dangling"), tmp_.Sub("dangling"), "");
  const std::string dir = tmp_.Sub("dangling/tavenrick");
  struct Case {
    const char* name;
    core::Result<std::string> got;
    std::string want;  // the start of the error's text
  };
  const Case cases[] = {
      {"DataDir", DataDir(), "unable to make data dir " + dir + ": mkdir "},
      {"ConfigHomeDir", ConfigHomeDir(), "unable to make config dir " + dir + ": mkdir "},
      {"LogFile", LogFile(".discover"), "unable to make data dir " + dir + ": mkdir "},
      {"TokenFile", TokenFile(), "unable to make config dir " + dir + ": mkdir "},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.name;
    EXPECT_EQ(c.got.error().Text().rfind(c.want, 0), 0u) << c.name << ": " << c.got.error().Text();
  }
}

TEST_F(PathsTest, Exists) {
  Touch(tmp_.Sub("file"));
  EXPECT_EQ(Value(Exists(tmp_.Path())), "true");
  EXPECT_EQ(Value(Exists(tmp_.Sub("file"))), "true");
  EXPECT_EQ(Value(Exists(tmp_.Sub("missing"))), "false");
  EXPECT_EQ(Value(Exists(tmp_.Sub("missing/child"))), "false");
  // A regular file used as a folder is another failure than "does not exist".
  auto notDir = Exists(tmp_.Sub("file/child"));
  ASSERT_FALSE(notDir.ok());
  EXPECT_EQ(notDir.error().Text(), "stat " + tmp_.Sub("file/child") + ": not a directory");
}

TEST_F(PathsTest, TokenFileSearchOrderAndCaching) {
  if (fs::exists("/etc/tavenrick/tavenrick.token")) GTEST_SKIP() << "host has a shared token file";
  EXPECT_EQ(Value(TokenFile()), "") << "no token anywhere";
  EXPECT_TRUE(fs::is_directory(tmp_.Sub("cfg/tavenrick"))) << "the search creates the config home";
  EXPECT_TRUE(fs::is_directory(tmp_.Sub("data/tavenrick"))) << "the search creates the data dir";

  // A failed search stores nothing: a token made later is found.
  Touch(tmp_.Sub("data/tavenrick/tavenrick.token"));
  Touch(tmp_.Sub("cfg/tavenrick/tavenrick.token"));
  Touch(tmp_.Sub("sys2/tavenrick/tavenrick.token"));
  const std::string sys2 = tmp_.Sub("sys2/tavenrick") + "/tavenrick.token";
  EXPECT_EQ(Value(TokenFile()), sys2) << "system directories come first";

  // The result is kept: removing the file does not change the answer.
  fs::remove(sys2);
  EXPECT_EQ(Value(TokenFile()), sys2);

  // A fresh search now finds the configuration home's file before the data directory's.
  ResetForTests();
  EXPECT_EQ(Value(TokenFile()), tmp_.Sub("cfg/tavenrick") + "/tavenrick.token");

  SetTokenFileOverride("/given/token");
  EXPECT_EQ(Value(TokenFile()), "/given/token");
}

}  // namespace
}  // namespace paths

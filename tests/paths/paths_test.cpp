#include "paths/internal/reset.h"
#include "paths/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "paths/paths_fixture.h"
#include "platform/environment.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

TEST_F(PathsTest, DirectoriesFromEnvironment) {
  const std::string data = Sub("data/tavenrick");
  const std::string cfg = Sub("cfg/tavenrick");
  EXPECT_EQ(DataDirPath(), data);
  EXPECT_FALSE(fs::exists(data)) << "DataDirPath must not create";

  EXPECT_EQ(Value(DataDir()), data);
  EXPECT_EQ(Value(ConfigHomeDir()), cfg);
  for (const std::string& dir : {data, cfg}) ASSERT_TRUE(fs::is_directory(dir)) << dir;
  EXPECT_EQ(ConfigSystemDir(), (std::vector<std::string>{Sub("sys1/tavenrick"), Sub("sys2/tavenrick")}));
  EXPECT_FALSE(fs::exists(Sub("sys1"))) << "system directories are not created";
  EXPECT_EQ(Value(LogFile(".discover")), data + platform::PathSeparator() + "tavenrick.discover.log");
  EXPECT_EQ(SharedDir(), platform::SharedProductDir());
}

TEST_F(PathsTest, BasesComputedOnceUntilReset) {
  const std::string first = DataDirPath();
  platform::SetEnv("XDG_DATA_HOME", Sub("other"));
  EXPECT_EQ(DataDirPath(), first);
  internal::ResetForTests();
  EXPECT_EQ(DataDirPath(), Sub("other/tavenrick"));
}

TEST_F(PathsTest, RelativeOverrideIgnored) {
  platform::SetEnv("XDG_DATA_HOME", "relative/data");
  internal::ResetForTests();
  EXPECT_EQ(DataDirPath(), platform::DefaultDataHome() + platform::PathSeparator() + "tavenrick");
}

TEST_F(PathsTest, Exists) {
  Touch(Sub("file"));
  EXPECT_EQ(Value(Exists(tmp_.Path())), "true");
  EXPECT_EQ(Value(Exists(Sub("file"))), "true");
  EXPECT_EQ(Value(Exists(Sub("missing"))), "false");
  EXPECT_EQ(Value(Exists(Sub("missing/child"))), "false");
}

TEST_F(PathsTest, TokenFileSearchOrderAndCaching) {
  if (fs::exists(platform::SharedProductDir() + platform::PathSeparator() + "tavenrick.token")) GTEST_SKIP() << "host has a shared token file";
  EXPECT_EQ(Value(TokenFile()), "") << "no token anywhere";
  EXPECT_TRUE(fs::is_directory(Sub("cfg/tavenrick"))) << "the search creates the config home";
  EXPECT_TRUE(fs::is_directory(Sub("data/tavenrick"))) << "the search creates the data dir";

  // A failed search stores nothing: a token made later is found.
  Touch(Sub("data/tavenrick/tavenrick.token"));
  Touch(Sub("cfg/tavenrick") + "/tavenrick.token");
  Touch(Sub("sys2/tavenrick") + "/tavenrick.token");
  // The token name is joined with "/" on every host; the folder keeps its separators.
  const std::string sys2 = Sub("sys2/tavenrick") + "/tavenrick.token";
  EXPECT_EQ(Value(TokenFile()), sys2) << "system directories come first";

  // The result is kept: removing the file does not change the answer.
  fs::remove(sys2);
  EXPECT_EQ(Value(TokenFile()), sys2);

  // A fresh search now finds the configuration home's file before the data directory's.
  internal::ResetForTests();
  EXPECT_EQ(Value(TokenFile()), Sub("cfg/tavenrick") + "/tavenrick.token");

  SetTokenFileOverride("/given/token");
  EXPECT_EQ(Value(TokenFile()), "/given/token");
}

}  // namespace
}  // namespace paths

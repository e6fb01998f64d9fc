// Base directories on a POSIX host: their permission bits, a dangling link where a base
// should be, a regular file used as a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "paths/paths.h"
#include "paths/paths_fixture.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

TEST_F(PathsTest, CreatedDirectoriesAreTheOwnersOnly) {
  for (const std::string& dir : {DataDir(), ConfigHomeDir()}) {
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
}

TEST_F(PathsTest, UncreatableDirectoryThrowsWithText) {
  // A dangling link where the base should be: nothing can be made there.
  fs::create_symlink(Sub("nowhere/deeper"), Sub("dangling"));
  SetEnvs(Sub("dangling"), Sub("dangling"), "");
  const std::string dir = Sub("dangling/tavenrick");
  try {
    (void)DataDir();
    FAIL() << "DataDir did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("unable to make data dir " + dir + ": mkdir ", 0), 0u) << e.what();
  }
  try {
    (void)ConfigHomeDir();
    FAIL() << "ConfigHomeDir did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("unable to make config dir " + dir + ": mkdir ", 0), 0u) << e.what();
  }
  EXPECT_THROW((void)LogFile(".discover"), std::runtime_error);
}

// A regular file used as a folder is another failure than "does not exist".
TEST_F(PathsTest, FileUsedAsFolderIsAnError) {
  Touch(Sub("file"));
  try {
    (void)Exists(Sub("file/child"));
    FAIL() << "Exists did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "stat " + Sub("file/child") + ": not a directory");
  }
}

}  // namespace
}  // namespace paths

// Base directories on a POSIX host: their permission bits, a dangling link where a base
// should be, a regular file used as a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "paths/paths.h"
#include "paths/paths_fixture.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

TEST_F(PathsTest, CreatedDirectoriesAreTheOwnersOnly) {
  for (const std::string& dir : {Value(DataDir()), Value(ConfigHomeDir())}) {
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
}

TEST_F(PathsTest, UncreatableDirectoryIsAnErrorWithText) {
  // A dangling link where the base should be: nothing can be made there.
  fs::create_symlink(Sub("nowhere/deeper"), Sub("dangling"));
  SetEnvs(Sub("dangling"), Sub("dangling"), "");
  const std::string dir = Sub("dangling/tavenrick");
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

// A regular file used as a folder is another failure than "does not exist".
TEST_F(PathsTest, FileUsedAsFolderIsAnError) {
  Touch(Sub("file"));
  auto notDir = Exists(Sub("file/child"));
  ASSERT_FALSE(notDir.ok());
  EXPECT_EQ(notDir.error().Text(), "stat " + Sub("file/child") + ": not a directory");
}

}  // namespace
}  // namespace paths

// The guard of the agent's own files on real POSIX files: modes and owners as the file
// system reports them, and the token search passing over a refused candidate as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "paths/file_guard.h"
#include "paths/paths.h"
#include "paths/paths_fixture.h"

namespace paths {
namespace {

GuardHost RealHostOver(const std::string& folder) {
  GuardHost h;
  h.guardedFolders = {folder};
  h.readSecurity = [](const std::string& p) { return platform::ReadFileSecurity(p); };
  h.style = pathtext::PathStyle::kPosix;
  h.trustedUid = ::geteuid();
  return h;
}

TEST(FileGuardPosixTest, RefusesFilesOthersMayChange) {
  TempDir tmp;
  const std::string dir = tmp.Path() + "/conf";
  const std::string file = dir + "/tavenrick.yaml";
  std::filesystem::create_directory(dir);
  Touch(file);
  struct Case {
    mode_t dirMode;
    mode_t fileMode;
    std::string want;  // after "refusing FILE: "; empty when used
  };
  const Case cases[] = {
      {0700, 0600, ""},
      {0755, 0644, ""},
      {0755, 0664, "writable by its group"},
      {0755, 0606, "writable by others"},
      {0775, 0644, "its folder " + dir + ": writable by its group"},
      {0777, 0644, "its folder " + dir + ": writable by its group"},
      {0757, 0644, "its folder " + dir + ": writable by others"},
      {01777, 0600, "its folder " + dir + ": writable by its group"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    core::Error err = CheckOwnFile(file, RealHostOver(tmp.Path()));
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(err.Text().rfind("refusing " + file + ": " + c.want, 0), 0u) << err.Text();
    }
  }
  // Outside the guarded folder a world-writable file is not this guard's business.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_FALSE(CheckOwnFile(file, RealHostOver(tmp.Path() + "/elsewhere")));
}

TEST(FileGuardPosixTest, RefusesAnotherUsersFileAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TempDir tmp;
  const std::string file = tmp.Path() + "/tavenrick.token";
  Touch(file);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(CheckOwnFile(file).Text(), "refusing " + file + ": owned by uid 65534, not by uid 0");
}

TEST_F(PathsTest, TokenSearchPassesOverAFileOthersMayChangeAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the guard applies to root only";
  SetEnvs(Sub("data"), Sub("config"), Sub("system"));
  const std::string planted = Sub("system/tavenrick/tavenrick.token");
  const std::string own = Sub("config/tavenrick/tavenrick.token");
  Touch(planted);
  Touch(own);
  ASSERT_EQ(::chmod(planted.c_str(), 0646), 0);
  std::vector<core::Error> refused;
  EXPECT_EQ(Value(TokenFile(&refused)), own);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Text(), "refusing " + planted + ": writable by others (mode 0646)");
}

}  // namespace
}  // namespace paths

// The rotating log file on a POSIX host: the permission bits of new, replaced and
// compressed files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "logging/rotating_file.h"
#include "logging/rotating_file_fixture.h"

namespace logging {
namespace {

using namespace testing_rotation;

TEST_F(RotatingFileTest, FileModes) {
  {
    RotatingFile f(Opts());
    ASSERT_FALSE(f.Write("x").err);
  }
  EXPECT_EQ(fs::status(live_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
      << "a new live file is 0600";
  fs::permissions(live_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::resize_file(live_, kMB);
  {
    RotatingFile f(Opts());
    ASSERT_FALSE(f.Write("y").err);
  }
  EXPECT_EQ(fs::status(live_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the replacement keeps the old file's mode";
}

TEST_F(RotatingFileTest, CompressedBackupKeepsTheMode) {
  RotatingFileOptions o = Opts();
  o.compress = true;
  const std::string backup = Backup("2025-03-13T00-00-00.000");
  WriteFile(backup, std::string(4096, 'x'));
  fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  RotatingFile f(o);
  ASSERT_FALSE(f.CleanupOnce());
  const std::string gz = backup + ".gz";
  ASSERT_TRUE(fs::exists(gz));
  EXPECT_EQ(fs::status(gz).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace logging

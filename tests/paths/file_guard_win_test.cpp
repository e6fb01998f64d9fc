// The guard's Windows calls for real: a folder made for administrators only, its owner and
// access list read back through GetNamedSecurityInfoW and judged by the guard.
#include <gtest/gtest.h>

#include <string>

#include "common/temp_dir.h"
#include "paths/file_guard.h"
#include "platform/file_security.h"
#include "platform/fs.h"

namespace paths {
namespace {

constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdmins = "S-1-5-32-544";

TEST(FileGuardWinTest, FoldersMadeForAdministratorsOnlyReadBack) {
  TempDir tmp;
  const std::string dir = HostJoin(tmp.Path(), "machine/tavenrick");
  ASSERT_FALSE(platform::MakeGuardedDirAll(dir));
  for (const std::string& d : {dir, HostJoin(tmp.Path(), "machine")}) {
    auto sec = platform::ReadFileSecurity(d);
    ASSERT_TRUE(sec.ok()) << sec.error().Text();
    ASSERT_TRUE(sec->descriptor.has_value()) << d;
    const platform::AccessDescriptor& got = *sec->descriptor;
    EXPECT_EQ(got.ownerSid.rfind("S-1-", 0), 0u) << got.ownerSid;
    ASSERT_TRUE(got.daclPresent) << d;
    ASSERT_FALSE(got.entries.empty()) << d;
    for (const auto& e : got.entries) EXPECT_EQ(e.sid.rfind("S-1-", 0), 0u) << e.sid;
    const bool keptAsMade = got.entries.size() == 2 && got.entries[0].sid == kSystem && got.entries[1].sid == kAdmins;
    if (keptAsMade) {
      // Windows keeps the access list as made: full control for SYSTEM and Administrators,
      // nothing inherited; with an administrators' owner the guard accepts it.
      for (const auto& e : got.entries) {
        EXPECT_TRUE(e.allow && !e.inheritOnly) << e.sid;
        EXPECT_EQ(e.mask & 0x1F01FF, 0x1F01FFu) << e.sid << ": full control";
      }
      platform::AccessDescriptor asAdmins = got;
      asAdmins.ownerSid = kAdmins;
      EXPECT_FALSE(JudgeDescriptor(asAdmins, true)) << d;
    } else {
      // Wine reports a descriptor made from the Unix owner and mode instead (the prefix's
      // user owns it): the guard refuses such a folder, naming that owner.
      core::Error why = JudgeDescriptor(got, true);
      ASSERT_TRUE(why) << d;
      EXPECT_NE(why.Text().find(got.ownerSid), std::string::npos) << why.Text();
    }
  }
  // An existing folder is left as it is.
  EXPECT_FALSE(platform::MakeGuardedDirAll(dir));
}

TEST(FileGuardWinTest, ProgramDataIsGuarded) {
  const auto folders = platform::GuardedFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(IsUnderFolder(pathtext::PathStyle::kWindows, folders[0] + "\\tavenrick\\tavenrick.yaml", folders[0]));
}

TEST(FileGuardWinTest, AMissingFileIsRefusedNamingIt) {
  TempDir tmp;
  const std::string file = HostJoin(tmp.Path(), "missing.yaml");
  auto sec = platform::ReadFileSecurity(file);
  ASSERT_FALSE(sec.ok());
  EXPECT_TRUE(sec.error().Is(platform::ErrNotExist())) << sec.error().Text();
  GuardHost host = HostGuard();
  host.guardedFolders = {tmp.Path()};
  EXPECT_EQ(CheckOwnFile(file, host).Text().rfind("refusing " + file + ": security of " + file, 0), 0u);
}

}  // namespace
}  // namespace paths

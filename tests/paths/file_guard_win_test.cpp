// The guard's Windows calls for real: the access list of a folder made for administrators
// only, read back through GetNamedSecurityInfoW. Wine stores security descriptors (it does
// not enforce them), so what is stored and read can be checked.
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

TEST(FileGuardWinTest, FoldersMadeForAdministratorsOnlyReadBackSo) {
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
    ASSERT_EQ(got.entries.size(), 2u) << d << ": nothing inherited from the parent";
    EXPECT_EQ(got.entries[0].sid, kSystem);
    EXPECT_EQ(got.entries[1].sid, kAdmins);
    for (const auto& e : got.entries) {
      EXPECT_TRUE(e.allow);
      EXPECT_FALSE(e.inheritOnly);
      EXPECT_EQ(e.mask & 0x1F01FF, 0x1F01FFu) << e.sid << ": full control";
    }
    // With an administrators' owner, the folder as stored is one the guard accepts.
    platform::AccessDescriptor asAdmins = got;
    asAdmins.ownerSid = kAdmins;
    EXPECT_FALSE(JudgeDescriptor(asAdmins, true)) << d;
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

// The guard of the agent's own files, judged over descriptors and ownerships built in
// code: Windows access lists as ProgramData hands them out, and POSIX modes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "paths/file_guard.h"

namespace paths {
namespace {

using platform::AccessDescriptor;
using platform::AccessEntry;

constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdmins = "S-1-5-32-544";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kJane = "S-1-5-21-1-2-3-1001";

constexpr uint32_t kFullControl = 0x1F01FF;
constexpr uint32_t kReadExecute = 0x1200A9;
constexpr uint32_t kModify = 0x1301BF;
// What ProgramData gives Users on itself and its folders: add files and folders, write
// extended attributes and attributes.
constexpr uint32_t kUsersOnProgramData = 0x2 | 0x4 | 0x10 | 0x100;

AccessEntry Allow(std::string sid, uint32_t mask, std::string account = "") {
  return AccessEntry{std::move(sid), std::move(account), true, false, mask};
}

AccessEntry InheritOnly(AccessEntry e) {
  e.inheritOnly = true;
  return e;
}

AccessEntry Deny(std::string sid, uint32_t mask) { return AccessEntry{std::move(sid), "", false, false, mask}; }

// The access list an administrator's folder gets from ProgramData by inheritance.
std::vector<AccessEntry> InheritedFromProgramData() {
  return {Allow(kSystem, kFullControl), Allow(kAdmins, kFullControl), InheritOnly(Allow("S-1-3-0", 0x10000000)),
          Allow(kUsers, kReadExecute, "BUILTIN\\Users"), Allow(kUsers, kUsersOnProgramData, "BUILTIN\\Users")};
}

// The access list of a folder the agent makes: SYSTEM and Administrators only.
std::vector<AccessEntry> AgentFolder() { return {Allow(kSystem, kFullControl), Allow(kAdmins, kFullControl)}; }

TEST(FileGuardTest, JudgesWindowsDescriptors) {
  struct Case {
    const char* name;
    AccessDescriptor d;
    bool folder;
    std::string want;  // the error's text; empty when safe
  };
  const Case cases[] = {
      {"agent folder", {kSystem, "NT AUTHORITY\\SYSTEM", true, AgentFolder()}, true, ""},
      {"file owned by Administrators, readable by Users",
       {kAdmins, "", true, {Allow(kSystem, kFullControl), Allow(kAdmins, kFullControl), Allow(kUsers, kReadExecute)}},
       false,
       ""},
      {"owned by TrustedInstaller", {kTrustedInstaller, "", true, AgentFolder()}, false, ""},
      {"owned by a user",
       {kJane, "DESK\\jane", true, AgentFolder()},
       false,
       "owned by DESK\\jane (S-1-5-21-1-2-3-1001), not by SYSTEM, Administrators or TrustedInstaller"},
      {"owner without a name", {kJane, "", true, AgentFolder()}, true,
       "owned by S-1-5-21-1-2-3-1001, not by SYSTEM, Administrators or TrustedInstaller"},
      {"NULL DACL", {kSystem, "", false, {}}, false, "no access list (a NULL DACL lets everyone change it)"},
      {"folder inheriting ProgramData's user rights",
       {kAdmins, "", true, InheritedFromProgramData()},
       true,
       "BUILTIN\\Users (S-1-5-32-545) may add files, add folders"},
      {"file inheriting from such a folder: Users may read only",
       {kAdmins, "", true, {Allow(kSystem, kFullControl), Allow(kAdmins, kFullControl), Allow(kUsers, kReadExecute)}},
       false,
       ""},
      {"Authenticated Users may modify",
       {kAdmins, "", true, {Allow("S-1-5-11", kModify, "NT AUTHORITY\\Authenticated Users")}},
       false,
       "NT AUTHORITY\\Authenticated Users (S-1-5-11) may write data, append data, delete"},
      {"a user's own full control on a file", {kSystem, "", true, {Allow(kJane, kFullControl)}}, false,
       "S-1-5-21-1-2-3-1001 may write data, append data, delete, change permissions, take ownership"},
      {"generic write", {kSystem, "", true, {Allow("S-1-1-0", 0x40000000, "Everyone")}}, false,
       "Everyone (S-1-1-0) may write"},
      {"an entry of an unknown kind", {kSystem, "", true, {Allow("ACE type 5", 0x2)}}, false,
       "ACE type 5 may write data"},
      // Near misses: entries that give no one else a way to change the file.
      {"user rights only for children", {kSystem, "", true, {InheritOnly(Allow(kUsers, kUsersOnProgramData))}},
       true, ""},
      {"denied rights", {kSystem, "", true, {Deny("S-1-1-0", kFullControl)}}, false, ""},
      {"attributes only", {kSystem, "", true, {Allow(kUsers, 0x10 | 0x100)}}, false, ""},
      {"add files on a file means write data", {kSystem, "", true, {Allow(kUsers, 0x2)}}, false,
       "S-1-5-32-545 may write data"},
      {"CREATOR OWNER and OWNER RIGHTS", {kSystem, "", true, {Allow("S-1-3-0", kFullControl), Allow("S-1-3-4", kFullControl)}},
       true, ""},
      {"delete children on a folder", {kSystem, "", true, {Allow(kUsers, 0x40)}}, true,
       "S-1-5-32-545 may delete children"},
      {"delete children on a file means nothing", {kSystem, "", true, {Allow(kUsers, 0x40)}}, false, ""},
  };
  for (const Case& c : cases) {
    core::Error err = JudgeDescriptor(c.d, c.folder);
    EXPECT_EQ(err ? err.Text() : "", c.want) << c.name;
  }
}

TEST(FileGuardTest, JudgesPosixOwnership) {
  struct Case {
    platform::PosixOwnership o;
    std::string want;
  };
  const Case cases[] = {
      {{0, 0, 0600}, ""},
      {{0, 0, 0644}, ""},
      {{0, 0, 0755}, ""},
      {{0, 5, 0664}, "writable by its group (gid 5, mode 0664)"},
      {{0, 0, 0646}, "writable by others (mode 0646)"},
      {{0, 0, 01777}, "writable by its group (gid 0, mode 1777)"},
      {{1000, 1000, 0600}, "owned by uid 1000, not by uid 0"},
  };
  for (const Case& c : cases) {
    core::Error err = JudgeOwnership(c.o, 0);
    EXPECT_EQ(err ? err.Text() : "", c.want) << std::oct << c.o.mode;
  }
}

TEST(FileGuardTest, TellsWhatLiesUnderAFolder) {
  using pathtext::PathStyle;
  struct Case {
    PathStyle style;
    const char* path;
    const char* folder;
    bool want;
  };
  const Case cases[] = {
      {PathStyle::kWindows, "C:\\ProgramData\\tavenrick\\tavenrick.yaml", "C:\\ProgramData", true},
      {PathStyle::kWindows, "c:/programdata/Tavenrick/x.json", "C:\\ProgramData", true},
      {PathStyle::kWindows, "C:\\ProgramData", "C:\\ProgramData\\", true},
      {PathStyle::kWindows, "C:\\ProgramDataX\\x.json", "C:\\ProgramData", false},
      {PathStyle::kWindows, "C:\\ProgramData\\..\\Users\\x.json", "C:\\ProgramData", false},
      {PathStyle::kWindows, "D:\\conf\\x.json", "C:\\ProgramData", false},
      {PathStyle::kPosix, "/etc/tavenrick/tavenrick.token", "/", true},
      {PathStyle::kPosix, "/etc/tavenrickx/a", "/etc/tavenrick", false},
      {PathStyle::kPosix, "/ETC/tavenrick/a", "/etc/tavenrick", false},
      {PathStyle::kPosix, "/etc/tavenrick/a", "/etc/tavenrick/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUnderFolder(c.style, c.path, c.folder), c.want) << c.path << " in " << c.folder;
}

// A host whose security reader serves descriptors from a table and records what it read.
struct FakeHost {
  std::map<std::string, core::Result<platform::FileSecurity>> table;
  std::vector<std::string> read;

  GuardHost Guard() {
    GuardHost h;
    h.guardedFolders = {"C:\\ProgramData"};
    h.style = pathtext::PathStyle::kWindows;
    h.readSecurity = [this](const std::string& p) -> core::Result<platform::FileSecurity> {
      read.push_back(p);
      auto it = table.find(p);
      if (it == table.end()) return core::Error::New("security of " + p + ": no such file");
      return it->second;
    };
    return h;
  }
};

platform::FileSecurity Described(AccessDescriptor d) {
  platform::FileSecurity s;
  s.descriptor = std::move(d);
  return s;
}

TEST(FileGuardTest, ChecksTheFileAndItsFolderUnderGuardedFoldersOnly) {
  const std::string dir = "C:\\ProgramData\\tavenrick";
  const std::string file = dir + "\\tavenrick.yaml";
  FakeHost host;
  host.table.emplace(file, Described({kSystem, "", true, AgentFolder()}));
  host.table.emplace(dir, Described({kAdmins, "", true, InheritedFromProgramData()}));

  core::Error err = CheckOwnFile(file, host.Guard());
  EXPECT_EQ(err.Text(), "refusing " + file + ": its folder " + dir +
                            ": BUILTIN\\Users (S-1-5-32-545) may add files, add folders");
  EXPECT_EQ(host.read, (std::vector<std::string>{file, dir}));

  host.table.insert_or_assign(dir, Described({kSystem, "", true, AgentFolder()}));
  EXPECT_FALSE(CheckOwnFile(file, host.Guard()));

  host.table.insert_or_assign(file, Described({kJane, "DESK\\jane", true, AgentFolder()}));
  EXPECT_EQ(CheckOwnFile(file, host.Guard()).Text(),
            "refusing " + file + ": owned by DESK\\jane (S-1-5-21-1-2-3-1001), not by SYSTEM, Administrators or "
                                 "TrustedInstaller");

  // A descriptor that cannot be read refuses the file, naming it.
  host.table.erase(file);
  EXPECT_EQ(CheckOwnFile(file, host.Guard()).Text(), "refusing " + file + ": security of " + file + ": no such file");

  // Outside the guarded folders nothing is read.
  host.read.clear();
  EXPECT_FALSE(CheckOwnFile("D:\\conf\\tavenrick.yaml", host.Guard()));
  EXPECT_FALSE(CheckOwnFile("C:\\ProgramDataX\\tavenrick.yaml", host.Guard()));
  EXPECT_TRUE(host.read.empty());
}

}  // namespace
}  // namespace paths

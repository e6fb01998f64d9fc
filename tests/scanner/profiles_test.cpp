#include "scanner/internal/profiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/log_capture.h"
#include "common/memory_fs.h"
#include "common/temp_dir.h"
#include "platform/fs.h"

namespace scanner {
namespace {


// A registry profile list held in memory.
class FakeProfileList final : public ProfileSource {
 public:
  struct Entry {
    std::string sid;
    std::string path;
    bool expandable = false;
    bool openFails = false;
  };
  std::vector<Entry> entries;
  bool openFails = false;
  bool enumerateFails = false;

  core::Error Open() override { return openFails ? core::Error::New("access is denied") : core::Error(); }
  core::Result<std::vector<std::string>> Entries() override {
    if (enumerateFails) return core::Error::New("no more data");
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.sid);
    return ids;
  }
  core::Result<RawPath> ReadEntry(const std::string& id) override {
    for (const auto& e : entries) {
      if (e.sid == id) {
        if (e.openFails) return core::Error::New("cannot open");
        return RawPath{e.path, e.expandable};
      }
    }
    return core::Error::New("missing");
  }
  core::Result<std::string> Expand(const std::string& value) override {
    std::string out = value;
    const std::string var = "%SystemDrive%";
    if (auto at = out.find(var); at != std::string::npos) return out.replace(at, var.size(), "C:");
    if (out.find("%Bad%") != std::string::npos) return core::Error::New("cannot expand");
    return out;
  }
};

MemoryFileSystem WindowsMachine() {
  MemoryFileSystem fs;
  for (const char* d : {"C:\\Users", "C:\\Users\\jane", "C:\\Users\\Bob", "C:\\Users\\Public", "C:\\Users\\Default",
                        "C:\\Windows\\ServiceProfiles\\LocalService", "C:\\Windows\\system32\\config\\systemprofile",
                        "D:\\Profiles\\Ann"}) {
    fs.AddDir(d);
  }
  fs.AddLink("C:\\Users\\All Users");
  fs.AddLink("C:\\Users\\Default User");
  return fs;
}

std::string Describe(const std::vector<UserHome>& homes) {
  std::string out;
  for (const auto& h : homes) out += h.Name + "=" + h.Path + ";";
  return out;
}

TEST(ProfilesTest, WindowsProfileListPipeline) {
  struct Case {
    const char* name;
    std::vector<FakeProfileList::Entry> entries;
    const char* want;
  };
  const Case cases[] = {
      {"service identifiers only: users folder instead",
       {{"S-1-5-18", "C:\\Users\\jane"}, {"S-1-5-19", "C:\\Users\\Bob"}, {"S-1-5-20", "C:\\Users\\jane"}},
       "Bob=C:\\Users\\Bob;Default=C:\\Users\\Default;jane=C:\\Users\\jane;Public=C:\\Users\\Public;"},
      {"paths differing in case give one profile",
       {{"S-1-5-21-1", "C:\\Users\\jane"}, {"S-1-5-21-2", "c:\\users\\JANE"}}, "jane=C:\\Users\\jane;"},
      {"environment reference expanded whatever the type",
       {{"S-1-5-21-1", "%SystemDrive%\\Users\\jane", false}, {"S-1-5-21-2", "%SystemDrive%\\Users\\Bob", true}},
       "jane=C:\\Users\\jane;Bob=C:\\Users\\Bob;"},
      {"service and template profiles left out",
       {{"S-1-5-21-1", "C:\\Windows\\ServiceProfiles\\LocalService"},
        {"S-1-5-21-2", "C:\\Windows\\system32\\config\\systemprofile"},
        {"S-1-5-21-3", "C:\\Users\\Public"},
        {"S-1-5-21-4", "C:\\Users\\Default"},
        {"S-1-5-21-5", "D:\\Profiles\\Ann"}},
       "Ann=D:\\Profiles\\Ann;"},
      {"deleted folder left out", {{"S-1-5-21-1", "C:\\Users\\gone"}, {"S-1-5-21-2", "C:/Users/Bob/"}},
       "Bob=C:\\Users\\Bob;"},
      {"bad entries passed over",
       {{"S-1-5-21-1", "C:\\Users\\jane", false, true},
        {"S-1-5-21-2", ""},
        {"S-1-5-21-3", "%Bad%\\x"},
        {"S-1-5-21-4", "C:\\Users\\Bob"}},
       "Bob=C:\\Users\\Bob;"},
  };
  MemoryFileSystem fs = WindowsMachine();
  for (const auto& c : cases) {
    FakeProfileList list;
    list.entries = c.entries;
    auto got = ListUserHomes(list, fs, PathStyle::kWindows, "C:\\Users");
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Describe(*got), c.want) << c.name;
  }
}

TEST(ProfilesTest, FailuresAndTheirRecords) {
  MemoryFileSystem fs = WindowsMachine();
  LogCapture logs;
  FakeProfileList list;
  list.entries = {{"S-1-5-21-1", "C:\\Users\\jane", false, true}, {"S-1-5-21-2", "%Bad%\\x"}};
  auto direct = ListUserHomesFromProfileList(list, fs, PathStyle::kWindows);
  ASSERT_TRUE(direct.ok());
  EXPECT_TRUE(direct->empty());
  EXPECT_NE(logs.Text().find("Unable to open profile list entry sid=S-1-5-21-1"), std::string::npos) << logs.Text();
  EXPECT_NE(logs.Text().find("Unable to expand profile path sid=S-1-5-21-2 path=%Bad%\\x"), std::string::npos)
      << logs.Text();

  list.openFails = true;
  auto opened = ListUserHomesFromProfileList(list, fs, PathStyle::kWindows);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().Text(), "unable to open profile list: access is denied");
  list.openFails = false;
  list.enumerateFails = true;
  auto enumerated = ListUserHomesFromProfileList(list, fs, PathStyle::kWindows);
  ASSERT_FALSE(enumerated.ok());
  EXPECT_EQ(enumerated.error().Text(), "unable to enumerate profile list: no more data");

  // The registry fails and the users folder cannot be read: the folder's error.
  auto both = ListUserHomes(list, fs, PathStyle::kWindows, "E:\\Users");
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().Text().rfind("unable to read user dir 'E:\\Users': ", 0), 0u) << both.error().Text();
  EXPECT_TRUE(both.error().Is(platform::ErrNotExist()));
  EXPECT_NE(logs.Text().find("Unable to list Windows profile list. Falling back to Users directory"),
            std::string::npos);

  list.enumerateFails = false;
  list.entries = {{"S-1-5-21-9", "C:\\Users\\jane"}};
  ASSERT_TRUE(ListUserHomes(list, fs, PathStyle::kWindows, "C:\\Users").ok());
  EXPECT_NE(logs.Text().find("Using Windows profile paths from the registry count=1"), std::string::npos);
}

TEST(ProfilesTest, ServiceProfilePaths) {
  struct Case {
    PathStyle style;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {PathStyle::kWindows, "C:\\Windows\\ServiceProfiles\\NetworkService", true},
      {PathStyle::kWindows, "C:\\WINDOWS\\system32\\config\\SystemProfile", true},
      {PathStyle::kWindows, "C:\\Users\\All Users", true},
      {PathStyle::kWindows, "C:\\Users\\Default User", true},
      {PathStyle::kWindows, "C:\\Users\\publicity", false},
      {PathStyle::kWindows, "C:\\Users\\jane", false},
      {PathStyle::kPosix, "/home/public", true},
      {PathStyle::kPosix, "/var/lib/systemprofile", true},
      {PathStyle::kPosix, "/home/jane", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWindowsServiceProfilePath(c.style, c.path), c.want) << c.path;
}

TEST(ProfilesTest, LoginDefsDefaults) {
  EXPECT_EQ(ParseLoginDefsUIDRange(""), (std::pair<uint64_t, uint64_t>{1000, 60000}));
  EXPECT_EQ(ParseLoginDefsUIDRange("UID_MIN 500\nUID_MAX x\n"), (std::pair<uint64_t, uint64_t>{500, 60000}));
}

}  // namespace
}  // namespace scanner

// The users' hives for real: the process's own hive through HKEY_USERS\<sid>, a hive file
// loaded as a private application hive, and a missing hive file (never created).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/internal/wide.h"
#include "platform/user_hives.h"

namespace platform {
namespace {


const std::wstring kTestKey = L"Software\\TavenrickTest\\UserHives" + std::to_wstring(GetCurrentProcessId());

// Writes the test key under HKEY_CURRENT_USER and removes it at the end.
class CurrentUserKey {
 public:
  CurrentUserKey() {
    HKEY key = nullptr;
    created_ = RegCreateKeyExW(HKEY_CURRENT_USER, (kTestKey + L"\\{guid-1}").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &key, nullptr) == ERROR_SUCCESS;
    if (!created_) return;
    const std::wstring name = L"Ubuntu";
    RegSetValueExW(key, L"DistributionName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   DWORD((name.size() + 1) * sizeof(wchar_t)));
    const DWORD version = 2;
    RegSetValueExW(key, L"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), sizeof version);
    const BYTE blob[3] = {1, 2, 3};
    RegSetValueExW(key, L"Flags", 0, REG_BINARY, blob, sizeof blob);
    RegCloseKey(key);
  }
  ~CurrentUserKey() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TavenrickTest"); }
  bool Created() const { return created_; }

 private:
  bool created_ = false;
};

std::string Narrow(const std::wstring& w) { return internal::Narrow(w); }

TEST(UserHivesWinTest, TheProcessUsersHiveIsReadThroughItsSid) {
  CurrentUserKey key;
  ASSERT_TRUE(key.Created());
  auto hives = NewSystemUserHives();
  auto sid = hives->ProcessUserSid();
  ASSERT_TRUE(sid.ok()) << sid.error().Text();
  EXPECT_EQ(sid->rfind("S-1-5-", 0), 0u) << *sid;
  // Logged on: HKEY_USERS\<sid> is used and the file is never looked at.
  auto hive = hives->Open(*sid, "C:\\no-such-folder\\NTUSER.DAT");
  ASSERT_TRUE(hive.ok()) << hive.error().Text();
  auto keys = (*hive)->SubKeys(Narrow(kTestKey));
  ASSERT_TRUE(keys.ok()) << keys.error().Text();
  EXPECT_EQ(*keys, std::vector<std::string>{"{guid-1}"});
  const std::string distro = Narrow(kTestKey) + "\\{guid-1}";
  auto name = (*hive)->Value(distro, "DistributionName");
  ASSERT_TRUE(name.ok()) << name.error().Text();
  EXPECT_EQ(name->type, RegistryValue::Type::kString);
  EXPECT_EQ(name->text, "Ubuntu");
  auto version = (*hive)->Value(distro, "Version");
  ASSERT_TRUE(version.ok()) << version.error().Text();
  EXPECT_EQ(version->type, RegistryValue::Type::kDword);
  EXPECT_EQ(version->number, 2u);
  auto flags = (*hive)->Value(distro, "Flags");
  ASSERT_TRUE(flags.ok()) << flags.error().Text();
  EXPECT_EQ(flags->type, RegistryValue::Type::kOther);
  auto missing = (*hive)->Value(distro, "BasePath");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotExist())) << missing.error().Text();
  auto noKey = (*hive)->SubKeys(Narrow(kTestKey) + "\\{guid-2}");
  ASSERT_FALSE(noKey.ok());
  EXPECT_TRUE(noKey.error().Is(ErrNotExist())) << noKey.error().Text();
}

TEST(UserHivesWinTest, AMissingHiveFileIsNotCreated) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring file = std::wstring(temp) + L"tavenrick-no-hive-" + std::to_wstring(GetCurrentProcessId()) + L".dat";
  auto hives = NewSystemUserHives();
  auto hive = hives->Open("S-1-5-21-1-2-3-4242", Narrow(file));
  ASSERT_FALSE(hive.ok());
  EXPECT_TRUE(hive.error().Is(ErrNotExist())) << hive.error().Text();
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A logged-off user's hive: a file saved from the registry, loaded privately.
TEST(UserHivesWinTest, AHiveFileIsLoadedAsAnApplicationHive) {
  CurrentUserKey key;
  ASSERT_TRUE(key.Created());
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring file = std::wstring(temp) + L"tavenrick-hive-" + std::to_wstring(GetCurrentProcessId()) + L".dat";
  DeleteFileW(file.c_str());
  HKEY source = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey.c_str(), 0, KEY_READ, &source), ERROR_SUCCESS);
  const LSTATUS saved = RegSaveKeyW(source, file.c_str(), nullptr);
  RegCloseKey(source);
  if (saved != ERROR_SUCCESS) GTEST_SKIP() << "RegSaveKeyW failed: " << saved;
  {
    auto hives = NewSystemUserHives();
    auto hive = hives->Open("S-1-5-21-1-2-3-4242", Narrow(file));
    ASSERT_TRUE(hive.ok()) << hive.error().Text();
    auto name = (*hive)->Value("{guid-1}", "DistributionName");
    ASSERT_TRUE(name.ok()) << name.error().Text();
    EXPECT_EQ(name->text, "Ubuntu");
  }
  EXPECT_TRUE(DeleteFileW(file.c_str())) << "the hive is still loaded: " << GetLastError();
}

}  // namespace
}  // namespace platform

// Programs named without a folder come from the system's program folders only: never from
// PATH or the current folder, and never as a batch file.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/temp_dir.h"
#include "core/strings.h"
#include "platform/environment.h"
#include "platform/internal/child.h"
#include "platform/internal/wide.h"

namespace platform {
namespace {

std::string SystemFolder() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return internal::Narrow(std::wstring_view(dir, n));
}

TEST(LookPathWinTest, SystemToolsComeFromTheSystemFolder) {
  for (const char* name : {"cmd", "cmd.exe", "reg.exe"}) {
    auto path = internal::LookPath(name);
    ASSERT_TRUE(path.ok()) << name << ": " << path.error().Text();
    EXPECT_EQ(core::ToLower(*path), core::ToLower(SystemFolder() + "\\" + (std::string(name) == "cmd" ? "cmd.exe" : name)));
  }
}

TEST(LookPathWinTest, PathAndCurrentFolderAreNotSearched) {
  TempDir tmp;
  ASSERT_FALSE(tmp.Path().empty());
  // A copy of a real program and a batch file, in a folder that is first in PATH and current.
  const std::wstring cmd = internal::Widen(SystemFolder() + "\\cmd.exe");
  ASSERT_TRUE(CopyFileW(cmd.c_str(), internal::Widen(tmp.Sub("planted-tool.exe")).c_str(), FALSE));
  tmp.Write("planted-script.bat", "@echo planted\r\n");
  ASSERT_TRUE(CopyFileW(cmd.c_str(), internal::Widen(tmp.Sub("reg.com")).c_str(), FALSE));
  const std::optional<std::string> oldPath = LookupEnv("PATH");
  SetEnv("PATH", tmp.Path() + ";" + oldPath.value_or(""));
  wchar_t oldDir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, oldDir);
  SetCurrentDirectoryW(internal::Widen(tmp.Path()).c_str());

  auto tool = internal::LookPath("planted-tool");
  auto script = internal::LookPath("planted-script");
  auto reg = internal::LookPath("reg");

  SetCurrentDirectoryW(oldDir);
  SetEnv("PATH", oldPath);
  EXPECT_FALSE(tool.ok()) << *tool;
  EXPECT_FALSE(script.ok()) << *script;
  ASSERT_TRUE(reg.ok()) << reg.error().Text();
  EXPECT_EQ(core::ToLower(*reg), core::ToLower(SystemFolder() + "\\reg.exe"));
}

}  // namespace
}  // namespace platform

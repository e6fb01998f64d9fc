#include "platform/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(MachineTest, FactsOfTheRunningProcess) {
  auto host = HostName();
  ASSERT_TRUE(host.ok()) << host.error().Text();
  EXPECT_FALSE(host->empty());
  auto user = CurrentUserName();
  ASSERT_TRUE(user.ok()) << user.error().Text();
  EXPECT_FALSE(user->empty());
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_TRUE(fs::path(*exe).is_absolute());
  EXPECT_TRUE(fs::exists(*exe));
  auto abs = AbsolutePath("a/../b");
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(*abs, (fs::current_path() / "b").string());
}

bool WaitGone(const fs::path& a, const fs::path& b) {
  for (int i = 0; i < 100; ++i) {
    if (!fs::exists(a) && !fs::exists(b)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Paths with blanks, quotes and shell syntax reach the shell as data, not as script.
// The identifier comes from the first readable, non-empty file of the system root,
// the firmware's product UUID last; without any, the error names every file tried.
TEST(MachineTest, MachineIDFallsBackInOrderAndNamesEveryFileTried) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string id;  // empty: an error is expected
  };
  const Case cases[] = {
      {"systemd id", {{"etc/machine-id", "aaa\n"}, {"var/lib/dbus/machine-id", "bbb\n"}}, "aaa"},
      {"empty systemd id", {{"etc/machine-id", "\n"}, {"var/lib/dbus/machine-id", " bbb \n"}}, "bbb"},
      {"firmware only", {{"sys/class/dmi/id/product_uuid", "4c4c4544-0031\n"}}, "4c4c4544-0031"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    TempDir root;
    for (const auto& [rel, text] : c.files) {
      fs::create_directories(fs::path(root / rel).parent_path());
      std::ofstream(root / rel, std::ios::binary) << text;
    }
    auto id = MachineID(root.Path());
    if (!c.id.empty()) {
      ASSERT_TRUE(id.ok()) << c.name << ": " << id.error().Text();
      EXPECT_EQ(*id, c.id) << c.name;
      continue;
    }
    ASSERT_FALSE(id.ok()) << c.name;
    for (const char* rel : {"etc/machine-id", "var/lib/dbus/machine-id", "sys/class/dmi/id/product_uuid"}) {
      EXPECT_NE(id.error().Text().find(root / rel), std::string::npos) << c.name << ": " << id.error().Text();
    }
  }
}

TEST(MachineTest, RemovalShellRemovesBothPathsTakenLiterally) {
  TempDir tmp;
  const fs::path root = tmp.Path();
  fs::path dir = root / "data dir $(touch pwned) \"q\"" / "tavenrick";
  fs::path exe = root / "bin; touch pwned2" / "tool 'x'";
  fs::create_directories(dir / "sub");
  fs::create_directories(exe.parent_path());
  std::ofstream(dir / "sub" / "file.log") << "x";
  std::ofstream(exe) << "binary";
  ASSERT_FALSE(StartRemovalShell(dir.string(), exe.string()));
  EXPECT_TRUE(WaitGone(dir, exe));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(root / "pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(MachineTest, RemovalShellDeletesExecutableWhenDirectoryIsGone) {
  TempDir tmp;
  const fs::path root = tmp.Path();
  fs::path exe = root / "tool";
  std::ofstream(exe) << "binary";
  ASSERT_FALSE(StartRemovalShell((root / "missing" / "tavenrick").string(), exe.string()));
  EXPECT_TRUE(WaitGone(root / "missing", exe));
}

}  // namespace
}  // namespace platform

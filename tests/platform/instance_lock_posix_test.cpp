#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "platform/test_child.h"

namespace {

using testchild::Child;

std::unique_ptr<platform::InstanceLock> OpenLock(const std::string& dir) {
  auto lock = platform::NewInstanceLockIn(dir, platform::kInstanceLockName);
  EXPECT_FALSE(lock->Open()) << "open in " << dir;
  return lock;
}

platform::LockAttempt Attempt(platform::InstanceLock& lock) {
  core::Error err;
  auto r = lock.TryAcquire(err);
  EXPECT_FALSE(err) << err.Text();
  return r;
}

TEST(InstanceLockTest, SecondProcessIsToldAtOnceThatAnotherInstanceRuns) {
  TempDir dir;
  Child holder = testchild::Spawn({PLATFORM_TEST_HELPER, "lock", dir.Path()}, {}, /*pipeStdin=*/true);
  ASSERT_EQ(testchild::ReadLine(holder), "held");

  Child second = testchild::Spawn({PLATFORM_TEST_HELPER, "lock", dir.Path()});
  EXPECT_EQ(testchild::ReadLine(second), "other");
  EXPECT_EQ(testchild::Wait(second, std::chrono::seconds(10)), 0) << "the second process must end without waiting";

  auto mine = OpenLock(dir.Path());
  EXPECT_EQ(Attempt(*mine), platform::LockAttempt::kHeldByOther);

  close(holder.in);  // the holder releases and ends
  holder.in = -1;
  EXPECT_EQ(testchild::Wait(holder), 0);
  EXPECT_EQ(Attempt(*mine), platform::LockAttempt::kHeld);
  mine->Release();
}

TEST(InstanceLockTest, LockOfAKilledHolderIsFreeAgain) {
  TempDir dir;
  Child holder = testchild::Spawn({PLATFORM_TEST_HELPER, "lock", dir.Path()}, {}, true);
  ASSERT_EQ(testchild::ReadLine(holder), "held");
  kill(holder.pid, SIGKILL);
  EXPECT_EQ(testchild::Wait(holder), -SIGKILL);

  auto mine = OpenLock(dir.Path());
  EXPECT_EQ(Attempt(*mine), platform::LockAttempt::kHeld);
}

TEST(InstanceLockTest, ReleaseLetsTheNextHolderInAndFileStays) {
  TempDir dir;
  auto first = OpenLock(dir.Path());
  ASSERT_EQ(Attempt(*first), platform::LockAttempt::kHeld);
  auto second = OpenLock(dir.Path());
  EXPECT_EQ(Attempt(*second), platform::LockAttempt::kHeldByOther);
  first->Release();
  first->Release();  // twice is harmless
  EXPECT_EQ(Attempt(*second), platform::LockAttempt::kHeld);
  second->Release();
  EXPECT_TRUE(std::filesystem::exists(dir / "TavenrickDiscoveryService.lock"));
}

TEST(InstanceLockTest, SymlinkAtTheLockPathIsRefused) {
  TempDir dir;
  std::string target = dir / "elsewhere";
  ASSERT_EQ(symlink(target.c_str(), (dir / "TavenrickDiscoveryService.lock").c_str()), 0);
  auto lock = platform::NewInstanceLockIn(dir.Path(), platform::kInstanceLockName);
  EXPECT_TRUE(lock->Open());
  EXPECT_FALSE(std::filesystem::exists(target)) << "nothing may be created through the link";
}

TEST(InstanceLockTest, AttemptWithoutOpenFails) {
  TempDir dir;
  auto lock = platform::NewInstanceLockIn(dir.Path(), platform::kInstanceLockName);
  core::Error err;
  EXPECT_EQ(lock->TryAcquire(err), platform::LockAttempt::kFailed);
  EXPECT_TRUE(err);
}

}  // namespace

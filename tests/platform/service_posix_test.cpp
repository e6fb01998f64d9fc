#include "platform/service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/notify_listener.h"
#include "common/temp_dir.h"
#include "platform/test_child.h"

namespace {

TEST(ServiceTest, ServiceIsToldByTheNotifySocket) {
  unsetenv("NOTIFY_SOCKET");
  auto r = platform::IsService();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  setenv("NOTIFY_SOCKET", "/run/some/notify", 1);
  r = platform::IsService();
  EXPECT_TRUE(r.ok() && *r);
  unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceTest, StatusReportsReachTheManagerAndSigtermIsAStopRequest) {
  TempDir dir;
  testchild::NotifyListener manager(dir / "notify");
  ASSERT_TRUE(manager.ok());
  testchild::Child child = testchild::Spawn({PLATFORM_TEST_HELPER, "service"}, {{"NOTIFY_SOCKET", dir / "notify"}});
  EXPECT_EQ(manager.Next(), "STATUS=starting");
  EXPECT_EQ(manager.Next(), "READY=1");
  ASSERT_EQ(testchild::ReadLine(child), "running");
  kill(child.pid, SIGTERM);
  EXPECT_EQ(testchild::ReadLine(child), "stop");
  EXPECT_EQ(manager.Next(), "STOPPING=1");
  EXPECT_EQ(manager.Next(), "STATUS=stopped (exit status 7)\nEXIT_STATUS=7") << "stopped, with the code, last";
  EXPECT_EQ(testchild::Wait(child), 7) << "the handler's exit code is the process's";
}

TEST(ServiceTest, UnusableNotifyAddressIsAnError) {
  testchild::Child child = testchild::Spawn({PLATFORM_TEST_HELPER, "service"}, {{"NOTIFY_SOCKET", "relative/x"}});
  auto line = testchild::ReadLine(child);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("failed: ", 0), 0u) << *line;
  EXPECT_EQ(testchild::Wait(child), 2);
}

}  // namespace

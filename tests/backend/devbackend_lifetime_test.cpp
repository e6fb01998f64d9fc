// A test's development backend never outlives the test process, even when a crash
// ends the test before any destructor runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/devbackend_process.h"
#include "common/temp_dir.h"

namespace {

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST(DevBackendLifetime, BackendDiesWithACrashedTestProcess) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // The "test process": starts a backend, reports its port, then dies at once.
    close(fds[0]);
    DevBackendProcess be(dir.Path());
    int port = be.Ok() ? be.Port() : -1;
    (void)!write(fds[1], &port, sizeof port);
    kill(getpid(), SIGKILL);
  }
  close(fds[1]);
  int port = -1;
  ASSERT_EQ(read(fds[0], &port, sizeof port), ssize_t(sizeof port));
  close(fds[0]);
  int status = 0;
  waitpid(test, &status, 0);
  ASSERT_GT(port, 0) << "the backend did not start";
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !Accepts(port);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the backend outlived its test process on port " << port;
}

}  // namespace

// A child process for tests on POSIX hosts: started in a process group of its own, and
// killed (with its group) and reaped when the test stops it or ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

struct PosixChild {
  pid_t pid = -1;  // -1 when the program could not be started
  explicit PosixChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
  }
  void Stop() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~PosixChild() { Stop(); }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;
};

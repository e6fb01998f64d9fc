#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/host_stats.h"

extern char** environ;

namespace bench {
namespace {

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

uint64_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

}  // namespace

uint64_t PeakResidentBytes() { return StatusBytes("VmHWM:"); }

uint64_t ResidentBytes() { return StatusBytes("VmRSS:"); }

void ReleaseFreeMemory() { malloc_trim(0); }

bool ResetPeakResident() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.close();
  return bool(refs);
}

CpuSeconds ProcessCpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return CpuSeconds{Seconds(ru.ru_utime), Seconds(ru.ru_stime)};
}

QuietRun RunQuietly(const std::vector<std::string>& argv) {
  QuietRun result;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = std::string("unable to start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.cpu = CpuSeconds{Seconds(ru.ru_utime), Seconds(ru.ru_stime)};
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

ChildPeak RunInChild(const std::function<int()>& work) {
  ChildPeak result;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int code = work();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return result;
  result.peakBytes = uint64_t(ru.ru_maxrss) * 1024;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace bench

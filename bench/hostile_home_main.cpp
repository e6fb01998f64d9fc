// Writes a hostile machine (bench/hostile_home.h), scans it with the real binary's
// "scan" command for every account, and prints the peak resident memory and the wall
// time of each scan against their goals. Exits 1 when a scan fails or misses a goal.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "bench/hostile_home.h"

namespace {

constexpr double kGoalPeakMiB = 64;
constexpr double kGoalWallSeconds = 10;

struct ScanRun {
  int status = -1;
  double wallSeconds = 0;
  double peakMiB = 0;
};

// Runs `argv` with `env` added to this process's environment, its standard output and
// error on `log`; the child's peak resident size comes from wait4.
ScanRun Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
  ScanRun r;
  const auto start = std::chrono::steady_clock::now();
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    std::FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out != nullptr) ::dup2(::fileno(stdout), STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakMiB = double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  }
  r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Writes a hostile machine and measures scans of it by the real binary."};
  std::string root;
  std::string binary;
  bench::HostileHomeOptions options;
  bool keep = false;
  cli.add_option("--root", root, "Folder to write the machine into (missing or empty)")->required();
  cli.add_option("--binary", binary, "The tavenrick-discovery executable")->required();
  cli.add_flag("--big-documents", options.bigDocuments, "Also write large documents that are costly to parse");
  cli.add_flag("--keep", keep, "Keep the machine afterwards");
  CLI11_PARSE(cli, argc, argv);
  root = std::filesystem::absolute(root).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();

  bench::RemoveHostileMachine(root);
  auto machine = bench::GenerateHostileMachine(root, options);
  if (!machine.ok()) {
    std::cerr << "error: " << machine.error().Text() << "\n";
    return 1;
  }
  int failed = 0;
  for (const std::string& user : machine->users) {
    const std::string log = root + ".scan-" + user + ".log";
    ScanRun r = Run({binary, "scan", "--probes", machine->probesFile, "--user", user, "--output", "/dev/null"},
                    {"SystemDrive=" + root, "TAVENRICK_SCAN_THROTTLE=0s"}, log);
    const bool ok = r.status == 0 && r.peakMiB <= kGoalPeakMiB && r.wallSeconds <= kGoalWallSeconds;
    failed += ok ? 0 : 1;
    std::printf("scan --user %-6s status %d  peak RSS %7.1f MiB (goal <= %.0f)  wall %6.2f s (goal <= %.0f)%s\n",
                user.c_str(), r.status, r.peakMiB, kGoalPeakMiB, r.wallSeconds, kGoalWallSeconds,
                ok ? "" : "  MISSED");
  }
  if (!keep) bench::RemoveHostileMachine(root);
  return failed == 0 ? 0 : 1;
}

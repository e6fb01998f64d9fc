// What the benchmark measures about its own process and the children it runs: peak
// resident memory, CPU time, and a quiet run of a program with its wall and CPU time.
// Linux only; the POSIX calls live in host_stats_posix.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The peak resident set size of this process in bytes (VmHWM); 0 when unknown. Reads /proc.
uint64_t PeakResidentBytes();
// The resident set size of this process in bytes now (VmRSS); 0 when unknown. Reads /proc.
uint64_t ResidentBytes();
// Hands memory the allocator keeps free back to the system, so that the resident size
// reflects what is in use.
void ReleaseFreeMemory();
// Resets the peak to the current resident size (writes /proc/self/clear_refs); false
// when the kernel refuses, in which case PeakResidentBytes stays the lifetime peak.
bool ResetPeakResident();

struct CpuSeconds {
  double user = 0;
  double sys = 0;
  double total() const { return user + sys; }
};
// The CPU time this process has used so far.
CpuSeconds ProcessCpu();

struct QuietRun {
  int exitCode = -1;  // -1 when it did not start or ended by a signal
  double wallSeconds = 0;
  CpuSeconds cpu;
  std::string error;  // why it did not start
};
// Runs `argv` (argv[0] looked up in PATH) with standard input and output on the null
// device and standard error inherited; blocks until it ends.
QuietRun RunQuietly(const std::vector<std::string>& argv);

struct ChildPeak {
  int exitCode = -1;       // -1 when it did not start or ended by a signal
  uint64_t peakBytes = 0;  // the child's peak resident set size (ru_maxrss)
};
// Runs `work` in a child process (a fork of this one) and reports its exit code (what
// `work` returns) and its peak resident memory, which starts from this process's
// resident size at the fork. Blocks until it ends.
ChildPeak RunInChild(const std::function<int()>& work);

}  // namespace bench

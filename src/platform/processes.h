// Process enumeration: the processes running on the host, and for each its name,
// command line, executable path and owner's account name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform {

// One process as listed. Every query reads the operating system anew, so each can
// fail, for instance when the process has ended since it was listed.
class Process {
 public:
  virtual ~Process() = default;

  // The process identifier.
  virtual int64_t Pid() const = 0;
  // The file name of the process's executable (falling back to the kernel's short
  // name when the executable cannot be read). Error when the process cannot be read.
  [[nodiscard]] virtual core::Result<std::string> Name(const core::Context& ctx) const = 0;
  // The arguments, including the program, joined by blanks. Error when unreadable.
  [[nodiscard]] virtual core::Result<std::string> Cmdline(const core::Context& ctx) const = 0;
  // The full path of the executable. Error when unreadable (another user's process,
  // a kernel thread, or an ended process).
  [[nodiscard]] virtual core::Result<std::string> Exe(const core::Context& ctx) const = 0;
  // The account name of the process's (real) owner. Error when the process cannot be
  // read or the owner has no account name.
  [[nodiscard]] virtual core::Result<std::string> Username(const core::Context& ctx) const = 0;
};

// Lists processes.
class ProcessLister {
 public:
  virtual ~ProcessLister() = default;
  // Every process running now, in identifier order. Does I/O; fails when the
  // process table cannot be read or `ctx` ends.
  [[nodiscard]] virtual core::Result<std::vector<std::unique_ptr<Process>>> List(const core::Context& ctx) const = 0;
};

// The host's processes. Does no I/O until List is called.
std::unique_ptr<ProcessLister> NewSystemProcessLister();

// The host's processes, one lister for the whole process. Thread-safe.
const ProcessLister& SystemProcessLister();

}  // namespace platform

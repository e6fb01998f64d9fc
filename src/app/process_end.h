// The process's exit statuses, and how it ends when it cannot return from main: the last
// report (under the service manager: stopped, with the exit code) is made first, once.
#pragma once

#include <functional>
#include <mutex>

namespace app {

// The exit statuses an administrator's tooling reads.
inline constexpr int kExitOK = 0;      // done, cancelled, or another instance runs
inline constexpr int kExitFailed = 1;  // bad command line or configuration, failed run
inline constexpr int kExitCrash = 2;   // a crash ("Discovery panic")

class ProcessEnd {
 public:
  // `exit` ends the process with a status (and does not return, outside tests).
  explicit ProcessEnd(std::function<void(int status)> exit);

  // Sets the report made before the process ends; an empty function clears it.
  void SetLastReport(std::function<void(int status)> report);
  // Makes the last report with `status` unless one was made; the process goes on.
  // Safe from any thread, also while the process is crashing.
  void Report(int status);
  // Report(status), then ends the process with `status`.
  void End(int status);

 private:
  std::mutex mu_;
  std::function<void(int)> report_;
  bool reported_ = false;
  std::function<void(int)> exit_;
};

// The process's own: ends with std::_Exit after flushing the C streams.
ProcessEnd& TheProcessEnd();

}  // namespace app

#include "app/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace app {

ProcessEnd::ProcessEnd(std::function<void(int)> exit) : exit_(std::move(exit)) {}

void ProcessEnd::SetLastReport(std::function<void(int)> report) {
  std::lock_guard<std::mutex> lock(mu_);
  report_ = std::move(report);
  reported_ = false;
}

void ProcessEnd::Report(int status) {
  std::function<void(int)> report;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (reported_ || !report_) return;
    reported_ = true;
    report = report_;
  }
  report(status);
}

void ProcessEnd::End(int status) {
  Report(status);
  exit_(status);
}

ProcessEnd& TheProcessEnd() {
  static ProcessEnd end([](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  });
  return end;
}

}  // namespace app

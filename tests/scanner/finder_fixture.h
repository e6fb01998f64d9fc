// Helpers for the lookup tests: a Scanner with no throttle and its own ignore list.
#pragma once

#include <memory>
#include <string>

#include "scanner/internal/profile_scan.h"
#include "scanner/internal/state.h"

namespace scanner::fixture {

// A Scanner with no pause and an ignore list of its own.
struct TestScanner {
  std::unique_ptr<ScanState> s;
  IgnoreList ignore{kIgnoreListCapacity};
  TestScanner() {
    ScannerOptions options;
    options.username = "tester";
    options.defaultInterval = core::Duration(0);
    options.hostname = "host";
    options.machineID = "id";
    options.ignoreList = &ignore;
    s = NewScanState(options);
  }
  ScanState& operator*() { return *s; }
  ScanState* operator->() { return s.get(); }
};

// A scan of the profile `home` of the user `user` (table key) by `s`, with the system
// root `systemRoot`, no end to its context, and `run` for the WSL commands (empty: the
// scanner's runner).
inline ProfileScan Profile(ScanState& s, const std::string& user, const std::string& home,
                           const std::string& systemRoot = "/", CommandRunner run = {}) {
  return ProfileScan(s, core::Context::Background(),
                     {.user = user, .profilePath = home, .systemRoot = systemRoot, .run = std::move(run)});
}

// The failures of a lookup as text, one line each ("user: error"); empty when none.
inline std::string FailureText(const LookupFailures& failures) {
  std::string out;
  for (const LookupFailure& f : failures) out += f.user + ": " + f.err.Text() + "\n";
  return out;
}

}  // namespace scanner::fixture

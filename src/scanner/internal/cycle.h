// The scan cycle: the lookup loop fills the Scanner's tables from every user profile
// and the process list; the report loop turns the configured user's entries into one
// discovery report and posts it. Both run side by side on threads of one task group.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/shortened_wait.h"
#include "platform/environment.h"
#include "core/task_group.h"
#include "scanner/internal/profile_scan.h"
#include "scanner/internal/report.h"
#include "scanner/internal/report_send.h"
#include "scanner/internal/state.h"
#include "scanner/internal/wsl_registry.h"
#include "scanner/scanner.h"

namespace backend {
struct AgentDiscovery;
struct Configuration;
struct OSProbe;
}  // namespace backend

namespace scanner {

// Whether Start runs one pass and one report (kOnce) or keeps the loops running until
// its context ends (kContinuous).
enum class CycleMode { kOnce, kContinuous };

// The waits and retries of the report loop and the WSL check of a lookup pass; the
// defaults are the production ones. The lookups themselves use the state's platform
// objects (file system, process list), which tests replace with fakes.
struct CycleOptions {
  // Wait before the first report tick, and added to every report interval.
  core::Duration reportJitter = scanner::ReportJitter();
  // The retries of a report's post; empty: the discovery rule with the Scanner's policy.
  std::optional<backend::RetryRule> sendRetry;
  // What the WSL check of each pass reads (default: the host's hives, profile list
  // and wsl.exe through the Scanner's runner).
  WSLCheckOptions wsl;
};

// Owns the two loops of one Scanner's scan cycle.
class Cycle {
 public:
  // Borrows `s`, which must outlive the Cycle.
  explicit Cycle(ScanState& s, CycleOptions options = {});
  // Ends the loops if they still run and waits for them. Blocks.
  ~Cycle();
  Cycle(const Cycle&) = delete;
  Cycle& operator=(const Cycle&) = delete;

  // Starts the lookup and report loops. With kOnce, blocks until the single lookup
  // pass is over and the report loop has sent one report, found nothing or failed to
  // send (its post retried under the policy), and returns the first error of the loops
  // ("scanner lookup hit a panic; please check logs", the report's error), or the error
  // of `ctx` when it ended first; no thread of the cycle outlives the call.
  // With kContinuous, returns no error at once; the loops run until `ctx` ends (see
  // Wait). `onSendFailure` may be empty. Call once.
  [[nodiscard]] core::Error Start(const core::Context& ctx, ConfigSource source, SendFailureFunc onSendFailure,
                                  CycleMode mode);

  // Waits until the loops of a continuous Start have ended (after its context ended)
  // and returns their first error. Blocks.
  core::Error Wait();

  // Runs one lookup pass for `user` over `probes` with the Scanner's lock held, and no
  // report; the tables then hold what the pass found. Does not combine with Start.
  // Blocks.
  void LookupOnce(const core::Context& ctx, const std::string& user, const std::vector<backend::OSProbe>& probes);

 private:
  core::Error LookupLoop(const core::Context& ctx, ScanSettings settings, core::Duration interval, bool once);
  core::Error ReportLoop(const core::Context& ctx, core::Duration interval, bool once);
  // One lookup pass for `user`; logs each failure of the application lookups that the
  // previous pass did not have, and returns the texts of all of them.
  std::set<std::string> LookupPass(const core::Context& ctx, const std::string& user,
                                   const std::vector<backend::OSProbe>& probes, const std::set<std::string>& logged);
  // What one report tick came to.
  struct Tick {
    bool done = false;  // nothing is left to send
    core::Error err;    // the post's error when it failed for good
  };
  // One report tick with the lock held.
  Tick ReportTick(const core::Context& ctx, const std::string& user);
  void MarkFirstPassLocked();

  ScanState& s_;
  CycleOptions options_;
  ConfigSource source_;
  SendFailureFunc onSendFailure_;

  // Set once the first lookup pass holds the scanner lock (or the lookup loop ended):
  // the report loop waits for it, so a report never runs before that pass.
  std::mutex latchMu_;
  std::condition_variable latchCv_;
  bool firstPassLocked_ = false;

  core::CancelFunc cancel_;
  std::unique_ptr<core::TaskGroup> group_;
};

}  // namespace scanner

#include "scanner/scanner.h"

#include <mutex>
#include <utility>

#include "backend/config.h"
#include "core/strings.h"
#include "scanner/internal/cycle.h"
#include "scanner/internal/report.h"
#include "scanner/internal/state.h"

namespace scanner {

Scanner::Scanner(ScannerOptions options) : state_(NewScanState(options)) {}

Scanner::~Scanner() = default;

backend::AgentDiscovery Scanner::ScanOnce(const core::Context& ctx, const backend::OSProbesList& probes,
                                          const std::string& user) {
  {
    Cycle cycle(*state_);
    cycle.LookupOnce(ctx, user, probes);
  }
  const std::string key = TableKey(user);
  if (auto report = Report(key)) return *std::move(report);
  return ReportHeader(*state_, key);
}

core::Error Scanner::RunCycleOnce(const core::Context& ctx, ConfigSource source, SendFailureFunc onSendFailure) {
  Cycle cycle(*state_);
  return cycle.Start(ctx, std::move(source), std::move(onSendFailure), CycleMode::kOnce);
}

std::optional<backend::AgentDiscovery> Scanner::Report(const std::string& user) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return BuildReport(*state_, TableKey(user));
}

}  // namespace scanner

#include "scanner/internal/state.h"

#include <cstdlib>
#include <random>

#include "core/strings.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "platform/environment.h"
#include "platform/processes.h"

namespace scanner {

IgnoreList& PackageIgnoreList() {
  static IgnoreList list(kIgnoreListCapacity);
  return list;
}

std::optional<core::Duration> FixedReportJitter(std::string_view text) {
  auto d = core::ParseDuration(text);
  if (!d.ok() || *d < core::Duration::zero() || *d > kMaxFixedReportJitter) return std::nullopt;
  return *d;
}

core::Duration ReportJitterFrom(std::optional<std::string_view> envValue) {
  if (envValue) {
    if (auto fixed = FixedReportJitter(*envValue)) return *fixed;
    logging::Warn("Ignoring report delay override; using a random delay",
                  {{"variable", kReportJitterEnv}, {"value", std::string(*envValue)}, {"allowed", "0s to 1m0s"}});
  }
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> dist(1, 60);
  return core::Duration(std::chrono::seconds(dist(gen)));
}

core::Duration ReportJitter() {
  static const core::Duration jitter = [] {
    const std::optional<std::string> env = platform::LookupEnv(kReportJitterEnv);
    return ReportJitterFrom(env ? std::optional<std::string_view>(*env) : std::nullopt);
  }();
  return jitter;
}

void Pause(const core::Context& ctx, core::Duration d) {
  if (d > core::Duration::zero()) (void)ctx.Sleep(d);
}

std::unique_ptr<ScanState> NewScanState(const ScannerOptions& options) {
  auto s = std::make_unique<ScanState>();
  s->baseURL = options.backendURL;
  s->client = options.client;
  s->defaultInterval = options.defaultInterval;
  s->hostname = options.hostname;
  s->machineID = options.machineID;
  s->scanThrottle = options.scanThrottle;
  s->reportRetry = options.reportRetry;
  s->tokenFunc = options.tokenFunc;
  s->username = options.username;
  s->fs = options.fileSystem != nullptr ? options.fileSystem : &platform::LocalFileSystem();
  s->processes = options.processLister != nullptr ? options.processLister : &platform::SystemProcessLister();
  s->ignoreList = options.ignoreList != nullptr ? options.ignoreList : &PackageIgnoreList();
  return s;
}

core::Result<core::Duration> ParseScanThrottle(std::string_view text) {
  if (text.empty()) return core::Duration::zero();
  auto d = core::ParseDuration(text);
  if (!d.ok()) return core::Wrap("unable to parse scan throttle '" + std::string(text) + "'", d.error());
  if (*d < core::Duration::zero()) return core::Error::New("scan throttle '" + std::string(text) + "' is negative");
  return *d;
}

std::string TableKey(std::string_view name) { return core::ToLower(name); }

}  // namespace scanner

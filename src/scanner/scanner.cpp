#include "scanner/scanner.h"

#include <cstdlib>
#include <random>

#include "core/strings.h"
#include "logging/log.h"
#include "platform/fs.h"

namespace scanner {

IgnoreList& packageIgnoreList() {
  static IgnoreList list(kIgnoreListCapacity);
  return list;
}

std::optional<core::Duration> fixedReportJitter(std::string_view text) {
  auto d = core::ParseDuration(text);
  if (!d.ok() || *d < core::Duration::zero() || *d > kMaxFixedReportJitter) return std::nullopt;
  return *d;
}

core::Duration reportJitterFrom(std::optional<std::string_view> envValue) {
  if (envValue) {
    if (auto fixed = fixedReportJitter(*envValue)) return *fixed;
    logging::Warn("Ignoring report delay override; using a random delay",
                  {{"variable", kReportJitterEnv}, {"value", std::string(*envValue)}, {"allowed", "0s to 1m0s"}});
  }
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> dist(1, 60);
  return core::Duration(std::chrono::seconds(dist(gen)));
}

core::Duration reportJitter() {
  static const core::Duration jitter = [] {
    const char* env = std::getenv(kReportJitterEnv);
    return reportJitterFrom(env ? std::optional<std::string_view>(env) : std::nullopt);
  }();
  return jitter;
}

void Scanner::pause(core::Duration d) const {
  if (d > core::Duration::zero()) (void)passCtx.Sleep(d);
}

std::unique_ptr<Scanner> New(std::string baseURL, std::string username, TokenFunc tokenFunc,
                             backend::Client* client, core::Duration defaultInterval, std::string hostname,
                             std::string machineID, exec::IPCServer* systrayServer,
                             exec::RunCommandChan* sharedCommandChan, std::string_view scanThrottle) {
  auto s = std::make_unique<Scanner>();
  s->baseURL = std::move(baseURL);
  s->client = client;
  s->defaultInterval = defaultInterval;
  s->hostname = std::move(hostname);
  s->machineID = std::move(machineID);
  auto throttle = core::ParseDuration(scanThrottle);
  s->scanThrottle = throttle.ok() ? *throttle : core::Duration::zero();
  s->sharedCommandChan = sharedCommandChan;
  s->systrayServer = systrayServer;
  s->tokenFunc = std::move(tokenFunc);
  s->username = std::move(username);
  s->fs = &platform::LocalFileSystem();
  s->ignoreList = &packageIgnoreList();
  return s;
}

std::string tableKey(std::string_view name) { return core::ToLower(name); }

}  // namespace scanner

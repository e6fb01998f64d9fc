#include "app/discover.h"

#include <cstdlib>
#include <stdexcept>

#include "app/cleanup.h"
#include "app/process_end.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "scanner/scanner.h"

namespace app {

void ApplyFlagOverrides(const DiscoverSettings& settings, backend::Configuration& cfg) {
  if (!cfg.Agent) return;
  if (settings.logLevelOverride) cfg.Agent->LogLevel = logging::StringToLogLevel(settings.logLevel);
  if (settings.scanThrottleOverride) cfg.Agent->ScanThrottle = settings.scanThrottleText;
}

core::Result<backend::TLSConfig> TLSConfigFromCAFile(const std::string& path, std::string_view pem) {
  auto tls = backend::TLSConfigFromPEM(pem);
  if (!tls.ok() || tls->rootCount == 0) return core::Error::New("unable to append CA to cert pool: " + path);
  return tls;
}

core::Error RunDiscover(const core::Context& ctx, const Store& store, const DiscoverDeps& deps) {
  auto settings = ReadDiscoverSettings(store);
  if (!settings.ok()) return settings.error();
  const DiscoverSettings& s = *settings;

  // Logging for this run.
  std::function<core::Error()> closeLog = deps.configureLogging(s);
  logging::SetDefault(logging::Default()->With({{"cmd", "discover"}}));
  logging::Info("Running", {{"component", "discover"}, {"persist", s.persist}});

  // A token file named on the command line replaces the searched one.
  if (!s.tokenFile.empty()) {
    auto exists = deps.exists(s.tokenFile);
    if (!exists.ok() || !*exists) {
      logging::Error("Token file does not exist", {{"path", s.tokenFile}});
      deps.exitProcess(1);
      return core::Error::New("token file does not exist");
    }
    auto abs = deps.absolutePath(s.tokenFile);
    if (!abs.ok()) {
      logging::Error("Unable to get absolute path for token file", {{"path", s.tokenFile}});
      deps.exitProcess(1);
      return core::Error::New("unable to get absolute path for token file");
    }
    deps.setTokenFileOverride(*abs);
    logging::Info("Token file overridden", {{"path", *abs}});
  }

  // A CA file replaces the system's trust store.
  auto tls = std::make_shared<backend::TLSConfig>();
  if (!s.ca.empty()) {
    auto pem = deps.readFile(s.ca);
    if (!pem.ok()) {
      return core::Wrap("unable to read CA file '" + s.ca + "'", pem.error());
    }
    auto fromCA = TLSConfigFromCAFile(s.ca, *pem);
    if (!fromCA.ok()) return fromCA.error();
    *tls = std::move(fromCA).value();
  }

  // What the run reports about the machine.
  auto hostname = deps.hostName();
  if (!hostname.ok()) return core::Wrap("unable to get hostname", hostname.error());
  auto machineID = deps.machineID();
  if (!machineID.ok()) return core::Wrap("unable to retrieve machine ID", machineID.error());
  auto user = deps.currentUser();
  if (!user.ok()) return core::Wrap("unable to retrieve current user", user.error());
  if (user->empty()) return core::Error::New("current user has an empty username");

  // The run.
  const DiscoverSettings overrides = s;
  RunnerOptions run{.hostname = *hostname,
                    .machineID = *machineID,
                    .username = *user,
                    .tlsConfig = tls,
                    .scanThrottle = s.scanThrottleOverride ? std::optional(s.scanThrottle) : std::nullopt,
                    .pacing = RunPacing{.retryBudget = s.retryBudget, .startSpread = s.startSpread}};
  core::Error runErr = deps.run(ctx, std::move(run),
                                [overrides](backend::Configuration& cfg) { ApplyFlagOverrides(overrides, cfg); });
  // Only the end of the run's own context (a signal, a service stop) is a stop; a
  // request's time limit or any other failure is not.
  const core::Error ctxErr = ctx.Err();
  const bool cancelled = runErr && ctxErr.Is(core::ErrCanceled()) && runErr.Is(core::ErrCanceled());
  if (runErr && !cancelled) return core::Wrap("unable to start run", runErr);

  // A stopped or persisting run keeps the installation.
  logging::Info("Discovery stopped");
  if (cancelled || s.persist) return core::Error();

  // A completed run closes its log and removes the installation.
  if (core::Error err = closeLog()) return core::Wrap("unable to close logger", err);
  auto exe = deps.executablePath();
  if (!exe.ok()) return core::Wrap("unable to determine executable path", exe.error());
  return deps.removeArtifacts(deps.dataDir(), *exe);
}

DiscoverDeps DefaultDiscoverDeps() {
  DiscoverDeps d;
  d.configureLogging = [](const DiscoverSettings& s) {
    return logging::Configure(s.logLevel, s.noLogFile, ".discover");
  };
  d.exists = [](const std::string& path) { return paths::Exists(path); };
  d.absolutePath = [](const std::string& path) { return platform::AbsolutePath(path); };
  d.setTokenFileOverride = [](const std::string& path) { paths::SetTokenFileOverride(path); };
  d.readFile = [](const std::string& path) { return platform::LocalFileSystem().ReadFile(path, kMaxCAFileBytes); };
  d.hostName = [] { return platform::HostName(); };
  // The machine of the system root ("SystemDrive", the host's "/" when unset).
  d.machineID = [] { return platform::MachineID(scanner::SystemDriveRoot()); };
  d.currentUser = [] { return platform::CurrentUserName(); };
  d.run = [](const core::Context& ctx, RunnerOptions options, const ConfigCallback& onConfig) {
    Runner runner(std::move(options));
    return runner.Run(ctx, onConfig);
  };
  d.executablePath = [] { return platform::ExecutablePath(); };
  // The folder is removed, so it is neither made nor checked first.
  d.dataDir = [] { return paths::DataDirPath(); };
  d.removeArtifacts = [](const std::string& dir, const std::string& exe) { return RemoveArtifacts(dir, exe); };
  d.exitProcess = [](int status) { TheProcessEnd().End(status); };
  return d;
}

core::Error RunDiscover(const core::Context& ctx, const Store& store) {
  return RunDiscover(ctx, store, DefaultDiscoverDeps());
}

}  // namespace app

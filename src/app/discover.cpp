#include "app/discover.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/cleanup.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "paths/paths.h"
#include "platform/machine.h"

namespace app {

void ApplyFlagOverrides(const DiscoverSettings& settings, backend::Configuration& cfg) {
  if (!cfg.Agent) return;
  if (settings.logLevelOverride) cfg.Agent->LogLevel = logging::StringToLogLevel(settings.logLevel);
  if (settings.scanThrottleOverride) cfg.Agent->ScanThrottle = settings.scanThrottleText;
}

core::Result<backend::TLSConfig> TLSConfigFromCAFile(const std::string& path, std::string_view pem) {
  auto tls = backend::TLSConfigFromPEM(pem);
  if (!tls.ok() || tls->root_count == 0) return core::Errorf("unable to append CA to cert pool: " + path);
  return tls;
}

core::Error RunDiscover(const core::Context& ctx, const Store& store, const DiscoverDeps& deps) {
  auto settings = ReadDiscoverSettings(store);
  if (!settings.ok()) return settings.error();
  const DiscoverSettings& s = *settings;

  // 1-3: logging for this run.
  std::function<core::Error()> closeLog = deps.configureLogging(s);
  logging::SetDefault(logging::Default()->With({{"cmd", "discover"}}));
  logging::Info("Running", {{"component", "discover"}, {"persist", s.persist}});

  // 4: token-file override.
  if (!s.tokenFile.empty()) {
    auto exists = deps.exists(s.tokenFile);
    if (!exists.ok() || !*exists) {
      logging::Error("Token file does not exist", {{"path", s.tokenFile}});
      deps.exitProcess(1);
      return core::Errorf("token file does not exist");
    }
    auto abs = deps.absolutePath(s.tokenFile);
    if (!abs.ok()) {
      logging::Error("Unable to get absolute path for token file", {{"path", s.tokenFile}});
      deps.exitProcess(1);
      return core::Errorf("unable to get absolute path for token file");
    }
    deps.setTokenFileOverride(*abs);
    logging::Info("Token file overridden", {{"path", *abs}});
  }

  // 5: CA file.
  auto tls = std::make_shared<backend::TLSConfig>();
  if (!s.ca.empty()) {
    auto pem = deps.readFile(s.ca);
    if (!pem.ok()) {
      return core::Error::WithCause("unable to read CA file '" + s.ca + "': " + pem.error().Text(), pem.error());
    }
    auto fromCA = TLSConfigFromCAFile(s.ca, *pem);
    if (!fromCA.ok()) return fromCA.error();
    *tls = std::move(fromCA).value();
  }

  // 6-8: host facts.
  auto hostname = deps.hostName();
  if (!hostname.ok()) return core::Wrap("unable to get hostname", hostname.error());
  auto machineID = deps.machineID();
  if (!machineID.ok()) return core::Wrap("unable to retrieve machine ID", machineID.error());
  auto user = deps.currentUser();
  if (!user.ok()) return core::Wrap("unable to retrieve current user", user.error());
  if (user->empty()) return core::Errorf("current user has an empty username");

  // 9-11: the run.
  const DiscoverSettings overrides = s;
  core::Error runErr = deps.run(ctx, *hostname, *machineID, *user, tls,
                                [overrides](backend::Configuration& cfg) { ApplyFlagOverrides(overrides, cfg); });
  // Only the end of the run's own context (a signal, a service stop) is a stop; a
  // request's time limit or any other failure is not.
  const core::Error ctxErr = ctx.Err();
  const bool cancelled = runErr && ctxErr.Is(core::ErrCanceled()) && runErr.Is(core::ErrCanceled());
  if (runErr && !cancelled) return core::Wrap("unable to start run", runErr);

  // 12-13: a cancelled or persisting run keeps the installation.
  logging::Info("Discovery stopped");
  if (cancelled || s.persist) return core::Error();

  // 14-16: close the log and remove the installation.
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
  d.exists = [](const std::string& path) -> core::Result<bool> {
    try {
      return paths::Exists(path);
    } catch (const std::exception& e) {
      return core::Errorf(e.what());
    }
  };
  d.absolutePath = [](const std::string& path) { return platform::AbsolutePath(path); };
  d.setTokenFileOverride = [](const std::string& path) { paths::SetTokenFileOverride(path); };
  d.readFile = [](const std::string& path) -> core::Result<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::Errorf("open " + path + ": unable to open file");
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return core::Errorf("read " + path + ": read error");
    return out.str();
  };
  d.hostName = [] { return platform::HostName(); };
  d.machineID = [] { return platform::MachineID(); };
  d.currentUser = [] { return platform::CurrentUserName(); };
  d.run = [](const core::Context& ctx, const std::string& hostname, const std::string& machineID,
             const std::string& username, std::shared_ptr<const backend::TLSConfig> tls,
             const ConfigCallback& onConfig) {
    Runner runner(hostname, machineID, username, std::move(tls));
    return runner.Run(ctx, onConfig);
  };
  d.executablePath = [] { return platform::ExecutablePath(); };
  d.dataDir = [] { return paths::DataDir(); };
  d.removeArtifacts = [](const std::string& dir, const std::string& exe) { return RemoveArtifacts(dir, exe); };
  d.exitProcess = [](int status) { std::_Exit(status); };
  return d;
}

core::Error RunDiscover(const core::Context& ctx, const Store& store) {
  return RunDiscover(ctx, store, DefaultDiscoverDeps());
}

}  // namespace app

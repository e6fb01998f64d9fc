// The run driver's real components.
#include <filesystem>

#include "app/runner.h"
#include "backend/config.h"
#include "diagnostics/diagnostics.h"
#include "identity/token.h"
#include "logging/bundle.h"
#include "paths/paths.h"

namespace app {

RunnerDeps DefaultRunnerDeps() {
  RunnerDeps d;
  d.readToken = [](const core::Context& ctx) { return identity::ReadTokenFromFile(ctx); };
  d.tokenFilePath = [] { return paths::TokenFile(); };
  d.getConfig = [](const core::Context& ctx, const std::string& agentName, const backend::TLSConfig& tls,
                   const identity::IdentityToken& token, const std::string& text, backend::Configuration* cfg) {
    return backend::Get(ctx, agentName, tls, token, text, cfg);
  };
  d.newPinger = [](const PingerParams&) -> std::unique_ptr<RunPinger> { return nullptr; };
  d.scanOnce = [](const core::Context&, const ScanParams&) { return core::Errorf("scanner not available"); };
  d.logDir = [] { return std::filesystem::path(paths::LogFile(".discover")).parent_path().string(); };
  d.runChecks = [](const core::Context& ctx, const std::string& logDir, const std::string& address) {
    diagnostics::RunChecks(ctx, logDir, address, "", nullptr, nullptr);
  };
  d.saveBundle = [](const core::Context& ctx, const std::string& hostname, const std::string& username,
                    const std::string& logDir, const logging::SaveOptions& opts, const std::string& backendURL,
                    const std::string& token, const backend::TLSConfig&) {
    return logging::Save(ctx, hostname, username, logDir, opts, "", backendURL, token, nullptr);
  };
  d.now = [] { return std::chrono::system_clock::now(); };
  return d;
}

}  // namespace app

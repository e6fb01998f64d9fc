// The run driver's real components.

#include "app/runner.h"
#include "backend/config.h"
#include "backend/pinger.h"
#include "backend/upload.h"
#include "diagnostics/diagnostics.h"
#include "identity/token.h"
#include "logging/bundle.h"
#include "logging/log.h"
#include "pathtext/pathtext.h"
#include "paths/paths.h"
#include "scanner/scanner.h"

namespace app {
namespace {

// The backend's pinger as the run drives it.
class BackendPinger : public RunPinger {
 public:
  explicit BackendPinger(std::unique_ptr<backend::Pinger> p) : p_(std::move(p)) {}
  void Start(const core::Context& ctx) override { p_->Start(ctx); }
  core::Error WaitNotify(const core::Context& ctx) override { return p_->WaitOutcome(ctx); }
  std::optional<PingOutcome> Latest() const override {
    auto info = p_->LastOutcome();
    if (!info) return std::nullopt;
    return PingOutcome{info->Status, info->Err};
  }
  core::Context Stopped() const override { return p_->StopCtx(); }
  void SendStopPingOnce() override { p_->SendStopPingOnce(); }

 private:
  std::unique_ptr<backend::Pinger> p_;
};

// A fetch's value, or the error of its first failed attempt.
template <typename T>
core::Result<T> FirstError(backend::Fetched<T> fetched) {
  if (!fetched.ok()) return fetched.errors.front();
  return std::move(fetched.value);
}

}  // namespace

RunnerDeps DefaultRunnerDeps() {
  RunnerDeps d;
  d.readToken = [](const core::Context& ctx) { return identity::ReadTokenFromFile(ctx); };
  // Names the token file in an error; empty when it cannot be searched for.
  d.tokenFilePath = [] {
    auto path = paths::TokenFile();
    return path.ok() ? *path : std::string();
  };
  d.getInfo = [](const core::Context& ctx, const std::string& apiURL, const FetchParams& p) {
    return FirstError(backend::GetMyZunoInfo(ctx, apiURL, p.token, *p.client, backend::FetchRetryRule(p.retry)));
  };
  d.getAgentConfig = [](const core::Context& ctx, const std::string& baseURL, const FetchParams& p) {
    return FirstError(
        backend::GetConfig(ctx, p.agentName, baseURL, p.token, *p.client, backend::FetchRetryRule(p.retry)));
  };
  d.getOSProbes = [](const core::Context& ctx, const std::string& baseURL, const FetchParams& p) {
    return FirstError(
        backend::GetOSProbes(ctx, p.agentName, baseURL, p.token, *p.client, backend::FetchRetryRule(p.retry)));
  };
  d.newPinger = [](const PingerParams& p) -> std::unique_ptr<RunPinger> {
    auto cfgFunc = p.agentConfigFunc;
    return std::make_unique<BackendPinger>(backend::NewPinger({
        .baseURL = p.backendURL,
        .username = p.username,
        .hostname = p.hostname,
        .tokenFunc = p.tokenFunc,
        .client = p.client,
        .cfgFunc = [cfgFunc]() -> core::Result<backend::AgentConfig> { return cfgFunc(); },
        .pauser = nullptr,
        .retry = backend::PingRetryRule(p.retry),
    }));
  };
  d.scanOnce = [](const core::Context& ctx, scanner::ScannerOptions options, scanner::ConfigSource source) {
    scanner::Scanner s(std::move(options));
    return s.RunCycleOnce(ctx, std::move(source));
  };
  // The log file's folder; its path alone when it cannot be made (what is written there
  // then fails with its own error).
  d.logDir = [] {
    auto file = paths::LogFile(".discover");
    return file.ok() ? pathtext::DirName(*file) : paths::DataDirPath();
  };
  d.runChecks = [](const core::Context& ctx, const std::string& logDir, const std::string& address) {
    diagnostics::RunChecks(ctx, {.logDir = logDir, .connectionAddress = address});
  };
  d.saveBundle = [](const core::Context& ctx, const BundleParams& p) {
    // The upload builds its own client with the run's TLS settings.
    auto client = std::make_shared<const backend::Client>(backend::ClientOptions{p.tls});
    logging::SaveOptions save = p.save;
    save.uploader = backend::NewLogBundleUploader({.client = std::move(client),
                                                   .backendURL = p.backendURL,
                                                   .token = p.token,
                                                   .retry = backend::PingRetryRule(p.retry)});
    return logging::Save(ctx, save);
  };
  d.now = [] { return std::chrono::system_clock::now(); };
  d.retryPolicy = [](core::Duration budget) { return backend::RunRetryPolicy(budget); };
  d.random = backend::SystemRandomSource();
  return d;
}

}  // namespace app

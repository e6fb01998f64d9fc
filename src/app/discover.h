// The discover command's body: logging for the run, the token-file and CA options, the
// host facts, one run of the run driver, and the self-removal after a completed run.
#pragma once

#include <functional>
#include <memory>
#include <cstdint>
#include <string>

#include "app/runner.h"
#include "app/store.h"
#include "backend/config.h"
#include "backend/http_client.h"
#include "core/context.h"
#include "core/error.h"

namespace app {

// Applies the overrides of `settings` to the agent configuration of `cfg`: the log level
// (mapped to the backend's level names) and the scan throttle, each only when it was
// given on the command line or is present in the configuration file. Pure.
void ApplyFlagOverrides(const DiscoverSettings& settings, backend::Configuration& cfg);

// Builds the run's TLS settings from the CA file's content: exactly its certificates as
// trusted roots. Fails with "unable to append CA to cert pool: %s" naming `path` (the
// content is never repeated: it may be a key given by mistake). Pure.
[[nodiscard]] core::Result<backend::TLSConfig> TLSConfigFromCAFile(const std::string& path, std::string_view pem);

// What the command body uses from the machine and the rest of the program; tests
// replace them.
// The largest CA file a run reads.
inline constexpr uint64_t kMaxCAFileBytes = 16u << 20;

struct DiscoverDeps {
  std::function<std::function<core::Error()>(const DiscoverSettings&)> configureLogging;
  std::function<core::Result<bool>(const std::string&)> exists;
  std::function<core::Result<std::string>(const std::string&)> absolutePath;
  std::function<void(const std::string&)> setTokenFileOverride;
  // Reads the CA file: a regular file of at most kMaxCAFileBytes.
  std::function<core::Result<std::string>(const std::string&)> readFile;
  std::function<core::Result<std::string>()> hostName;
  std::function<core::Result<std::string>()> machineID;
  std::function<core::Result<std::string>()> currentUser;
  // Runs the run driver built from these facts.
  std::function<core::Error(const core::Context&, const std::string& hostname, const std::string& machineID,
                            const std::string& username, std::shared_ptr<const backend::TLSConfig>,
                            const ConfigCallback&, const RunPacing&)>
      run;
  std::function<core::Result<std::string>()> executablePath;
  std::function<std::string()> dataDir;
  std::function<core::Error(const std::string& dir, const std::string& exe)> removeArtifacts;
  // Ends the process with `status` at once (after a token-file problem).
  std::function<void(int status)> exitProcess;
};

// The real facilities.
DiscoverDeps DefaultDiscoverDeps();

// Runs one discovery with the store's settings until done or `ctx` ends. Returns the
// run's error; a cancelled run is not an error. Ends the process with status 1 when the
// token file given does not exist or cannot be made absolute. Blocks.
[[nodiscard]] core::Error RunDiscover(const core::Context& ctx, const Store& store);
[[nodiscard]] core::Error RunDiscover(const core::Context& ctx, const Store& store, const DiscoverDeps& deps);

}  // namespace app

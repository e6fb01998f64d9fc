// The start-up initializer: first logging set-up, environment lookup of the store,
// the version record, and the optional configuration file (given or searched).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/store.h"

namespace app {

// The facilities the initializer uses, replaceable in tests.
struct InitDeps {
  // Sets up logging (level text, no-log-file switch, log name); its closer is not kept.
  std::function<void(std::string_view, bool, std::string_view)> configureLogging;
  std::function<std::vector<std::string>()> configSystemDirs;  // not created
  std::function<core::Result<std::string>()> configHomeDir;    // created
  std::function<core::Result<std::string>()> dataDir;          // created
  // The same two directories when the command must not create them (not created).
  std::function<std::string()> configHomeDirPath;
  std::function<std::string()> dataDirPath;
  std::function<std::string()> sharedDir;
  EnvLookup env;
  // Why a configuration file must not be used (paths::CheckOwnFile); empty: no check.
  std::function<core::Error(const std::string&)> guardFile;
};

// The real facilities of this process.
InitDeps DefaultInitDeps();

// The first "<dir>/<name>.<ext>" that exists and that `guard` (when given) does not
// refuse, over `dirs` in order and the configuration extensions in order; nullopt when
// there is none. A refused file is logged as a warning and passed over. Does I/O.
std::optional<std::string> FindConfigFile(const std::vector<std::string>& dirs, std::string_view name,
                                          const std::function<core::Error(const std::string&)>& guard = nullptr);

// Reads a found configuration file by its extension into `store`. Fails for an
// extension that cannot be read ("unsupported config type") or a bad file.
[[nodiscard]] core::Error LoadConfigFile(Store& store, const std::string& path);

// Runs the initializer over `store`. A configuration file given by name that the guard
// refuses fails like an unreadable one. Logs its own failures; returns the exit status
// when the process is to end (1), nullopt to go on. Does I/O; creates the data and
// configuration home directories unless `in.createDirs` is false.
std::optional<int> RunInitializer(Store& store, const InitInputs& in, const InitDeps& deps);

}  // namespace app

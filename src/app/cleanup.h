// Self-removal: after a completed run the agent's data directory and its own
// executable are deleted by a detached shell that outlives the process.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

namespace app {

// Starts the removal of (dir, exe) and returns once it has started; never waits for it.
using RemovalStarter = std::function<core::Error(const std::string& dir, const std::string& exe)>;

// Checks that `dir` is a directory this tool may remove: not empty, not the file-system
// root, and named "tavenrick" (trailing separators and "." elements ignored). Returns
// "refusing to remove directory '%s': <reason>" otherwise. Pure.
[[nodiscard]] core::Error CheckRemovableDir(const std::string& dir);

// Starts the detached removal of the directory tree `dir` and the file `exe` through
// `start` (the platform's removal shell by default) and returns at once. Fails with the
// directory check's error (nothing started) or "unable to start cleanup process: %w".
[[nodiscard]] core::Error RemoveArtifacts(const std::string& dir, const std::string& exe);
[[nodiscard]] core::Error RemoveArtifacts(const std::string& dir, const std::string& exe,
                                          const RemovalStarter& start);

}  // namespace app

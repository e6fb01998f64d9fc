// The members of the log bundle: which directories are read and which of their files
// are packed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "pathtext/pathtext.h"

namespace logging::internal {

// The directories the bundle reads, each once (UniqueDirectories with the host's path
// style): the system configuration directories, the configuration home directory,
// `logDir` and the shared directory. Fails as paths::ConfigHomeDir does, which creates
// the configuration home directory when missing. Does I/O.
[[nodiscard]] core::Result<std::vector<std::string>> BundleDirectories(const std::string& logDir);

// The directories to read, first occurrence kept: Windows paths compare lower-cased and
// cleaned and are read under that form; POSIX paths compare and are read cleaned. Pure.
std::vector<std::string> UniqueDirectories(const std::vector<std::string>& dirs, pathtext::PathStyle style);

// True for a collected extension: ".yaml", ".log", ".pac" or ".xml", letter case exact. Pure.
bool IsBundledFileName(std::string_view name);

// The files to bundle from `dirs` (already unique), in directory order and name order
// within a directory, then `extraFile` when not empty. Missing directories are passed
// over silently, unreadable ones with a warning; only regular files and links are
// taken (a FIFO or socket named like a log is passed over). Does I/O.
std::vector<std::string> CollectLogFiles(const std::vector<std::string>& dirs, const std::string& extraFile);

}  // namespace logging::internal

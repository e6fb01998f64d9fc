// The surroundings the process runs in, apart from its files (platform/fs.h): environment
// variables, the user's and the machine's standard folders, and the host's path syntax.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.h"

namespace platform {

// The value of an environment variable, or nullopt when it is not set. No I/O.
std::optional<std::string> LookupEnv(std::string_view name);

// core::ShortenedWait with the value of the environment variable `envName` (unset:
// `normal`). Reads the environment on every call.
core::Duration ShortenedWaitFromEnv(const char* envName, core::Duration normal);

// Sets (or, with nullopt, removes) an environment variable of this process. Not safe
// while other threads read the environment; meant for start-up and tests.
void SetEnv(std::string_view name, const std::optional<std::string>& value);

// The current user's profile (home) folder: $HOME, else the account database entry;
// empty when neither is known. Does not touch the file system otherwise.
std::string UserProfileDir();

// Defaults of the base directories when no override applies (POSIX: the XDG
// defaults under the profile folder, and /etc/xdg). Empty text when unknown.
std::string DefaultDataHome();
std::string DefaultConfigHome();
std::vector<std::string> DefaultConfigDirs();
// The fixed machine-wide product directory ("/etc/tavenrick" on POSIX).
std::string SharedProductDir();

// True when the host's paths are Windows paths (drive letters, backslashes).
bool HostUsesWindowsPaths();
// The separator of path lists in environment variables (':' on POSIX).
char PathListSeparator();
// The separator of path elements ('/' on POSIX).
char PathSeparator();
// True when `path` is absolute on this host. Pure.
bool IsAbsolutePath(std::string_view path);

}  // namespace platform

// The agent's own directories and files: data directory, configuration directories,
// shared directory, log files and the identity token file.
//
// The base directories are computed once per process from the environment (XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_CONFIG_DIRS) and the operating system's defaults, at first use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace paths {

// The product directory name under every base directory.
inline constexpr std::string_view kProductDir = "tavenrick";
// The file name of the identity token.
inline constexpr std::string_view kTokenFileName = "tavenrick.token";

// The data directory (data home + "tavenrick"), created with its parents (0700) when
// missing. Fails with "unable to make data dir %s: %s" when it cannot be created, or
// with the attribute error when its existence cannot be checked. Does I/O.
[[nodiscard]] core::Result<std::string> DataDir();
// The data directory's path, without creating or checking it. No I/O.
std::string DataDirPath();
// The configuration home directory, created like DataDir. Fails with "unable to make
// config dir %s: %s" when it cannot be created. Does I/O.
[[nodiscard]] core::Result<std::string> ConfigHomeDir();
// The configuration home directory's path, without creating or checking it. No I/O.
std::string ConfigHomeDirPath();
// The system configuration directories (each configuration directory + "tavenrick"),
// in order; neither created nor checked. No I/O.
std::vector<std::string> ConfigSystemDir();
// The fixed machine-wide product directory ("/etc/tavenrick" on POSIX). No I/O.
std::string SharedDir();
// The log file of a component: data directory + "tavenrick" + component + ".log"
// (".discover" gives tavenrick.discover.log). Creates the data directory as DataDir does,
// and fails as it does.
[[nodiscard]] core::Result<std::string> LogFile(std::string_view component);
// The token file: the override when set; else the first candidate
// (system configuration directories, configuration home, data directory, shared
// directory, each + "/tavenrick.token") whose attributes can be read and that passes
// CheckOwnFile (paths/file_guard.h), which then becomes the override; empty text when
// none is found. A candidate the guard refuses is passed over, its error added to
// `refused` when given. May create the data and configuration home directories (under
// a guarded folder: changeable by administrators only); fails as they do.
[[nodiscard]] core::Result<std::string> TokenFile(std::vector<core::Error>* refused = nullptr);
// Sets the token-file override returned by every later TokenFile call.
void SetTokenFileOverride(std::string path);
// True when the path's attributes can be read, false when it does not exist; the
// attribute error on any other failure. Does I/O.
[[nodiscard]] core::Result<bool> Exists(std::string_view path);

}  // namespace paths

// Path rules of the lookups: the normalisation applied to every path written in a
// probe, lexical path helpers, the system root and the users folder. Each helper
// exists in two flavours, Windows (drive root, backslashes) and POSIX (root "/",
// slashes); the overloads without a style use the host's flavour. All are pure except
// the ones documented as reading the environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace scanner {

enum class PathStyle { Windows, Posix };

// The host's flavour.
PathStyle HostPathStyle();

// Lexical cleaning: repeated separators collapsed, "." and ".." resolved, trailing
// separator dropped; "" gives ".". Windows: both slashes count, the result uses
// backslashes and keeps a drive ("C:") or share ("\\host\share") prefix.
std::string CleanPath(PathStyle style, std::string_view path);
std::string CleanPath(std::string_view path);

// The non-empty elements joined with the separator, then cleaned; "" when all are empty.
std::string JoinPath(PathStyle style, std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b);

// The last element (trailing separators ignored); "." for "", the separator for a root.
std::string BaseName(PathStyle style, std::string_view path);
std::string BaseName(std::string_view path);

// All but the last element, cleaned.
std::string DirName(PathStyle style, std::string_view path);
std::string DirName(std::string_view path);

// The extension of the last element, dot included ("" when it has none).
std::string Extension(PathStyle style, std::string_view path);
std::string Extension(std::string_view path);

// Turns a path written in a probe into a full path: quotes then blanks trimmed from
// both ends, backslashes read as slashes, a leading "/" taken relative to `systemRoot`,
// a leading "~/" relative to `profilePath`, then cleaned in the flavour's separators.
// Fails with "path is empty" for a blank path.
[[nodiscard]] core::Result<std::string> normalizePath(PathStyle style, std::string_view systemRoot,
                                                      std::string_view profilePath, std::string_view raw);
[[nodiscard]] core::Result<std::string> normalizePath(std::string_view systemRoot, std::string_view profilePath,
                                                      std::string_view raw);

// The text before the first "@", split at "/", each piece trimmed of white space,
// empty pieces dropped.
std::vector<std::string> splitPath(std::string_view text);

// The system root from the value of "SystemDrive" (`envValue`): Windows: the value or
// "C:", POSIX: the value or "/"; a trailing separator is added when missing.
std::string SystemRootFrom(PathStyle style, std::string_view envValue);
// The users folder under a system root: "Users" on Windows, "home" on POSIX.
std::string UsersFolderFrom(PathStyle style, std::string_view systemRoot);

// The host's system root; reads the environment variable "SystemDrive".
std::string systemDriveRoot();
// The host's users folder; reads the environment variable "SystemDrive".
std::string usersFolder();

}  // namespace scanner

// The guard of the agent's own configuration and token files: under a folder other users
// may write (Windows: ProgramData; POSIX: everywhere when running as root), such a file
// and its folder are used only when no other user may have placed or changed them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "pathtext/pathtext.h"
#include "platform/file_security.h"

namespace paths {

// What the guard reads from the host; tests pass their own.
struct GuardHost {
  std::vector<std::string> guardedFolders;  // files below these are checked
  std::function<core::Result<platform::FileSecurity>(const std::string&)> readSecurity;
  pathtext::PathStyle style = pathtext::HostPathStyle();
  uint64_t trustedUid = 0;  // POSIX: the one owner accepted (root)
};

// The host's guarded folders and security reader.
GuardHost HostGuard();

// True when `path` is `folder` or lies below it (lexically; Windows paths compare
// without regard to case and slash kind). Pure.
bool IsUnderFolder(pathtext::PathStyle style, std::string_view path, std::string_view folder);

// Why a Windows file or folder is unsafe: its owner is not SYSTEM, Administrators or
// TrustedInstaller, it has a NULL DACL, or an allow entry that applies to it gives
// another principal a right to change it (for a folder: to add, remove or rename what
// it holds). Empty error when safe. Pure.
[[nodiscard]] core::Error JudgeDescriptor(const platform::AccessDescriptor& d, bool folder);

// Why a POSIX file or folder is unsafe: owned by another uid than `trustedUid`, or
// writable by its group or others. Empty error when safe. Pure.
[[nodiscard]] core::Error JudgeOwnership(const platform::PosixOwnership& o, uint64_t trustedUid);

// Checks the agent's own file `path` and the folder holding it. Empty error when `path`
// lies under no guarded folder, or when both are safe; otherwise "refusing PATH: REASON"
// (REASON names the offending owner or entry and, for the folder, the folder), or the
// error of reading their security.
// Does I/O through `host`.
[[nodiscard]] core::Error CheckOwnFile(const std::string& path, const GuardHost& host);
[[nodiscard]] core::Error CheckOwnFile(const std::string& path);

}  // namespace paths

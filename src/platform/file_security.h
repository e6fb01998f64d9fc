// Who owns a file and who may change it, as the host describes it, for the check of the
// agent's own configuration and token files (paths/file_guard.h). No judgement here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

// POSIX ownership: owner, group and permission bits (07777 mask).
struct PosixOwnership {
  uint64_t uid = 0;
  uint64_t gid = 0;
  uint32_t mode = 0;
};

// One entry of a Windows access-control list.
struct AccessEntry {
  std::string sid;      // the principal as SID text ("S-1-5-32-545")
  std::string account;  // "DOMAIN\name" when the SID resolves; empty otherwise
  bool allow = true;    // an access-allowed entry; false for access-denied and the rest
  bool inheritOnly = false;  // applies to children only, not to this file or folder
  uint32_t mask = 0;    // the access mask as stored (generic rights not mapped)
};

// A Windows security descriptor's owner and discretionary access-control list.
struct AccessDescriptor {
  std::string ownerSid;
  std::string ownerAccount;
  bool daclPresent = true;  // false: a NULL DACL, which grants everyone full access
  std::vector<AccessEntry> entries;
};

// A file's security as the host keeps it: one of the two forms is set.
struct FileSecurity {
  std::optional<PosixOwnership> ownership;   // POSIX hosts
  std::optional<AccessDescriptor> descriptor;  // Windows
};

// The security of `path` (links followed). Fails with "security of PATH: REASON"
// (a missing path carries ErrNotExist()). Does I/O.
[[nodiscard]] core::Result<FileSecurity> ReadFileSecurity(const std::string& path);

// The folders under which the agent's configuration and token files must be kept from
// other users: Windows: the machine-wide ProgramData folder, writable by every user by
// default; POSIX: "/" (every file) when the process runs as root, none otherwise.
std::vector<std::string> GuardedFolders();

// Creates `path` and its missing parents as folders only the machine's administrators
// may change: on Windows each folder made gets full control for SYSTEM and
// Administrators, inherited by its children, and inherits nothing from its parent; on
// POSIX it is MakeDirAll with mode 0700. An existing folder is left as it is. Errors
// read like "mkdir PATH: REASON". Does I/O.
[[nodiscard]] core::Error MakeGuardedDirAll(const std::string& path);

}  // namespace platform

// A synthetic machine for the scan benchmark: a system root with an account database
// and user profiles full of editor extensions, projects, MCP configuration files,
// skills and browser profiles. The same options always give the same tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace bench {

struct MachineOptions {
  uint64_t seed = 1;
  int profiles = 4;
  // The total number of files and folders to create below the root (approximate: the
  // last unit written may pass it by a few hundred).
  uint64_t entries = 200000;
  // The account name of the first profile (empty: a name from the built-in list).
  std::string firstUser;
};

struct MachineSummary {
  uint64_t files = 0;
  uint64_t folders = 0;
  std::vector<std::string> users;  // account names, in passwd order
  uint64_t entries() const { return files + folders; }
};

// Writes the machine under `root` (created if missing; must hold no earlier machine).
// The root's path is written into the workspace files, so the tree is valid only at
// that place. Fails with the first file-system error. Does I/O.
[[nodiscard]] core::Result<MachineSummary> GenerateMachine(const std::string& root, const MachineOptions& options);

// The text of the stamp file GenerateMachine leaves at the root: the options and the
// root path. A tree whose stamp matches may be reused. Pure.
std::string MachineStamp(const std::string& root, const MachineOptions& options);

// The name of that stamp file under the root.
inline constexpr char kStampFile[] = ".synthetic-machine";

// True when `root` holds a complete machine made with `options` at that place. Does I/O.
bool MachineMatches(const std::string& root, const MachineOptions& options);

}  // namespace bench

// Reading the Windows registry (the 64-bit view): sub-keys and string values. On hosts
// without a registry every call fails with ErrNoRegistry().
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

enum class RegistryRoot { kLocalMachine, kCurrentUser, kUsers };

// The error of every call on a host without a registry.
const core::Error& ErrNoRegistry();

// A string value as stored.
struct RegistryString {
  std::string value;
  bool expandable = false;  // stored as REG_EXPAND_SZ (holds %VAR% references)
};

// The names of the sub-keys of `root\path`, in the registry's order. A missing key
// carries ErrNotExist() in its cause chain. Does I/O.
[[nodiscard]] core::Result<std::vector<std::string>> RegistrySubKeys(RegistryRoot root, const std::string& path);

// The string value `name` of key `root\path` (REG_SZ or REG_EXPAND_SZ, not expanded).
// A missing key or value carries ErrNotExist(); another type is an error. Does I/O.
[[nodiscard]] core::Result<RegistryString> RegistryReadString(RegistryRoot root, const std::string& path,
                                                             const std::string& name);

// `value` with its %VAR% references replaced by the environment's values (unknown
// references stay as written).
[[nodiscard]] core::Result<std::string> ExpandEnvironmentReferences(const std::string& value);

}  // namespace platform

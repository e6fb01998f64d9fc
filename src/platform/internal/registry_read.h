// Reading an open registry key (Windows): the one enumeration of sub-keys and the one
// sized read of a value, shared by the registry reader and the users' hives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace platform::internal {

// A value's type (REG_SZ, REG_DWORD, ...) and its bytes as stored.
struct RawRegistryValue {
  uint32_t type = 0;
  std::string bytes;
};

// The names of the sub-keys of the open key `key` (an HKEY), in the registry's order;
// errors name `path`. Does I/O.
[[nodiscard]] core::Result<std::vector<std::string>> SubKeyNames(void* key, const std::string& path);

// The value `name` of the open key `key` (an HKEY), at most 1 MiB. A missing value carries
// ErrNotExist(). Does I/O.
[[nodiscard]] core::Result<RawRegistryValue> ReadRawValue(void* key, const std::string& name);

// The text of a REG_SZ or REG_EXPAND_SZ value's bytes, without its trailing NULs.
std::string RegistryText(const std::string& bytes);

}  // namespace platform::internal

// Reading other users' registry hives (Windows): the hive of a logged-on user as the
// registry holds it, a logged-off user's NTUSER.DAT loaded privately and read-only. On
// hosts without a registry every call fails with ErrNoRegistry() (platform/registry.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

// A registry value as stored: strings as UTF-8, a REG_DWORD as its number.
struct RegistryValue {
  enum class Type { kString, kExpandString, kDword, kOther };
  Type type = Type::kOther;
  std::string text;     // kString, kExpandString (not expanded)
  uint32_t number = 0;  // kDword
};

// One user's hive, open for reading. Paths are relative to the hive's root
// ("Software\\Microsoft\\...").
class RegistryHive {
 public:
  virtual ~RegistryHive() = default;
  // The names of the sub-keys of `path`, in the registry's order. A missing key carries
  // ErrNotExist(). Does I/O.
  [[nodiscard]] virtual core::Result<std::vector<std::string>> SubKeys(const std::string& path) const = 0;
  // The value `name` of key `path` with its type. A missing key or value carries
  // ErrNotExist(). Does I/O.
  [[nodiscard]] virtual core::Result<RegistryValue> Value(const std::string& path, const std::string& name) const = 0;
};

// Opens users' hives.
class UserHives {
 public:
  virtual ~UserHives() = default;
  // The security identifier ("S-1-5-18" for LocalSystem) of the account the process runs
  // as. ErrNoRegistry() on hosts without a registry. Does I/O.
  [[nodiscard]] virtual core::Result<std::string> ProcessUserSid() const = 0;
  // The hive of the user `sid`: the one loaded under HKEY_USERS when the user is logged
  // on (or the hive is otherwise loaded), else the file `hiveFile` (the profile's
  // NTUSER.DAT) loaded as a private application hive, read-only, and unloaded when the
  // returned object goes. A missing file carries ErrNotExist() (the file is never
  // created). Does I/O.
  [[nodiscard]] virtual core::Result<std::unique_ptr<RegistryHive>> Open(const std::string& sid,
                                                                         const std::string& hiveFile) const = 0;
};

// The host's hives. Does no I/O until called.
std::unique_ptr<UserHives> NewSystemUserHives();

}  // namespace platform

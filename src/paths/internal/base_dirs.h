// Pure computation of the base directories from environment values and defaults.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paths::internal {

struct BaseDirs {
  std::string dataHome;
  std::string configHome;
  std::vector<std::string> configDirs;
};

// Everything the computation reads, so tests can supply their own host.
struct BaseInputs {
  std::function<std::optional<std::string>(std::string_view)> env;  // variable lookup
  std::string profileDir;                                           // replaces a leading "%USERPROFILE%"
  char listSeparator = ':';
  std::function<bool(std::string_view)> isAbsolute;
  std::string defaultDataHome;
  std::string defaultConfigHome;
  std::vector<std::string> defaultConfigDirs;
};

// The value with a leading "%USERPROFILE%" replaced by `in.profileDir`, when the result
// is absolute; nullopt otherwise (including empty values).
std::optional<std::string> ExpandBase(std::string_view value, const BaseInputs& in);

// The base directories: each override when it expands to an absolute path, else the
// default; XDG_CONFIG_DIRS split on the list separator, entries expanded, relative ones
// dropped, duplicates removed, used when at least one entry remains.
BaseDirs ComputeBaseDirs(const BaseInputs& in);

}  // namespace paths::internal

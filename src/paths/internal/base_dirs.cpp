#include "paths/internal/base_dirs.h"

#include <algorithm>

#include "core/strings.h"

namespace paths::internal {
namespace {

constexpr std::string_view kProfileVar = "%USERPROFILE%";

void AppendUnique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

std::optional<std::string> ExpandBase(std::string_view value, const BaseInputs& in) {
  std::string out;
  if (core::HasPrefix(value, kProfileVar)) {
    out = in.profileDir + std::string(value.substr(kProfileVar.size()));
  } else {
    out = std::string(value);
  }
  if (out.empty() || !in.isAbsolute(out)) return std::nullopt;
  return out;
}

BaseDirs ComputeBaseDirs(const BaseInputs& in) {
  BaseDirs dirs;
  auto fromEnv = [&](std::string_view name, const std::string& fallback) {
    if (auto v = in.env(name)) {
      if (auto expanded = ExpandBase(*v, in)) return *expanded;
    }
    return fallback;
  };
  dirs.dataHome = fromEnv("XDG_DATA_HOME", in.defaultDataHome);
  dirs.configHome = fromEnv("XDG_CONFIG_HOME", in.defaultConfigHome);

  if (auto list = in.env("XDG_CONFIG_DIRS")) {
    for (const std::string& entry : core::Split(*list, std::string_view(&in.listSeparator, 1))) {
      if (auto expanded = ExpandBase(entry, in)) AppendUnique(dirs.configDirs, std::move(*expanded));
    }
  }
  if (dirs.configDirs.empty()) {
    for (const std::string& d : in.defaultConfigDirs) {
      if (!d.empty()) AppendUnique(dirs.configDirs, d);
    }
  }
  return dirs;
}

}  // namespace paths::internal

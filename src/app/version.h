// Build information set when the executable is built, its text and its log record.
#pragma once

#include <string>
#include <string_view>

namespace app::version {

struct BuildInfo {
  std::string version;         // release name
  std::string versionNumeric;  // numeric form of the release
  std::string gitTag;          // tag; "dev" when the build had none
  std::string gitSha;          // short commit
  std::string gitBranch;
  std::string buildDate;
};

// The build information of this executable.
const BuildInfo& Build();

// The version text of `info` for `name`, built on the host with `os`/`arch` by
// `toolchain`; no line break after the last line.
std::string Format(std::string_view name, const BuildInfo& info, std::string_view toolchain, std::string_view os,
                   std::string_view arch);

// The version text of this executable for `name` (the real host's os and arch).
std::string String(std::string_view name);

// Logs "Version" at information level with name, version, numeric-version, tag,
// branch and sha.
void Log(std::string_view name);

}  // namespace app::version

// Build information set when the executable is built, its text and its log record.
#pragma once

#include <string>
#include <string_view>

#include "core/build_info.h"

namespace app::version {

using BuildInfo = core::BuildInfo;

// The build information of this executable, with the tag "dev" when the build had none.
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

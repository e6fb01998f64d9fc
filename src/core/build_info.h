// Build information recorded when the executable is built (release name, commit...),
// for every part of the program that reports it (the version text, the liveness ping).
#pragma once

#include <string>

namespace core {

struct BuildInfo {
  std::string version;         // release name
  std::string versionNumeric;  // numeric form of the release
  std::string gitTag;          // tag of the commit; empty when the build had none
  std::string gitSha;          // short commit identifier
  std::string gitBranch;       // branch
  std::string buildDate;       // date and time of the build
};

// The build information of this executable, as configured at build time. No I/O.
const BuildInfo& Build();

}  // namespace core

// The machine-wide ProgramData folder (Windows only).
#pragma once

#include <string>

namespace platform::internal {

// The ProgramData known folder, else $ProgramData / $ALLUSERSPROFILE; empty when unknown.
std::string ProgramDataDir();

}  // namespace platform::internal

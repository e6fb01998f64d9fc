// Console access of the process: making help and version output visible, and telling
// whether standard error is seen by someone.
#pragma once

#include "core/error.h"

namespace platform {

// Attaches the parent's console (or creates one) and sends standard output and error
// there. Returns "unable to attach console: ..." or "unable to open file to show
// output: ..." on failure. Where every process already has its streams (POSIX), it
// does nothing and returns no error.
[[nodiscard]] core::Error LaunchConsole();

// True when standard error output is visible to someone (a terminal is attached).
bool HasConsole();

}  // namespace platform

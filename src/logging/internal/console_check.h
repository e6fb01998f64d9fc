// Whether log records also go to standard error beside the log file.
#pragma once

namespace logging::internal {

// Stand-in until the platform's console check is available: no console, so records
// go to the log file alone.
inline bool HasConsole() { return false; }

}  // namespace logging::internal

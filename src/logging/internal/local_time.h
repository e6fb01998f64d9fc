// Broken-down local and UTC time for the log records and file names.
#pragma once

#include <ctime>
#include <string>

namespace logging::internal {

// The broken-down local time of `t`.
std::tm LocalTm(std::time_t t);
// The broken-down UTC time of `t`.
std::tm UtcTm(std::time_t t);

}  // namespace logging::internal

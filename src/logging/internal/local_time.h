// Local calendar time through the C library, serialised because its result buffer is shared.
#pragma once

#include <ctime>
#include <string>

namespace logging::internal {

// The broken-down local time of `t`.
std::tm LocalTm(std::time_t t);
// The broken-down UTC time of `t`.
std::tm UtcTm(std::time_t t);

}  // namespace logging::internal

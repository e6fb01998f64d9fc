#include "logging/internal/local_time.h"

#include "platform/localtime.h"

namespace logging::internal {

std::tm LocalTm(std::time_t t) { return platform::LocalTm(t); }

std::tm UtcTm(std::time_t t) { return platform::UtcTm(t); }

}  // namespace logging::internal

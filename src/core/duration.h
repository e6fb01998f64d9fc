// Durations in the notation used by the backend and the command line:
// "1h30m", "50ms", "-1.5s", "850µs", "0".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

using Duration = std::chrono::nanoseconds;

// Parses one or more signed decimal numbers, each with an optional fraction and a unit
// among "ns", "us", "µs", "μs", "ms", "s", "m", "h"; "0" alone is zero. Fails with
// `time: invalid duration "TEXT"`, `time: missing unit in duration "TEXT"`,
// `time: unknown unit "U" in duration "TEXT"` or on overflow of 64-bit nanoseconds.
[[nodiscard]] Result<Duration> ParseDuration(std::string_view text);

// Formats like "72h3m0.5s", "1.5s", "231.42ms", "850µs", "12ns", "0s".
std::string FormatDuration(Duration d);

}  // namespace core

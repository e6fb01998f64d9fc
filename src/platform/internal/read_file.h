// Reading a whole regular file with a size cap, the same on every OS over InputFile.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace platform::internal {

// The content of the regular file at `path`. The type is checked on the open file, so a
// swap after a caller's Stat changes nothing. A file larger than `maxBytes` (also one that
// grows past it while read) fails with ErrTooLarge: "read PATH: file too large".
[[nodiscard]] core::Result<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes);

}  // namespace platform::internal

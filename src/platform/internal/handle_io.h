// Reading and writing an open file handle, shared by the file classes of the platform layer.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "platform/internal/unique_handle.h"

namespace platform::internal {

// Reads up to `n` bytes from `h` (retrying an interrupted read); 0 at the end of the
// file. Fails with "read PATH: REASON". Blocks on I/O.
[[nodiscard]] core::Result<size_t> ReadHandle(NativeHandle h, char* buf, size_t n, const std::string& path);

// Writes up to `n` bytes of `data` to `h` (retrying an interrupted write) and returns the
// count written, which may be less than `n`. Fails with "write PATH: REASON". Blocks on I/O.
[[nodiscard]] core::Result<size_t> WriteHandle(NativeHandle h, const char* data, size_t n, const std::string& path);

}  // namespace platform::internal

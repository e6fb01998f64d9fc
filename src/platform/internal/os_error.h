// The error of a failed file-system call, shared by the file implementations.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform::internal {

// "OP PATH: REASON" for the OS error number `err`; a missing file carries
// ErrNotExist(), a denied one ErrPermission().
core::Error OsError(std::string_view op, const std::string& path, int err);

}  // namespace platform::internal

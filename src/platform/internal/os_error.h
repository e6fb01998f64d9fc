// Errors of failed OS calls, the one mapping from an OS error code to core::Error
// shared by every implementation file of the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform::internal {

// An OS error code: errno on POSIX, GetLastError()/a Winsock code on Windows.
using OsCode = std::int64_t;

// The OS's description of `code`, starting in lower case ("no such file or directory").
std::string OsErrorText(OsCode code);

// "WHAT: REASON" for `code`; a missing file or path carries ErrNotExist(), a denied
// access ErrPermission(), anything else no cause.
core::Error OsError(std::string_view what, OsCode code);

// "OP PATH: REASON", classified as above.
core::Error OsError(std::string_view op, std::string_view path, OsCode code);

// The calling thread's last OS error code (errno, GetLastError()).
OsCode LastOsCode();

}  // namespace platform::internal

// Account names of Windows security identifiers.
#pragma once

#include <string>

#include "core/error.h"

namespace platform::internal {

// "DOMAIN\user" of the owner of the access token `token` (a HANDLE). Does I/O.
[[nodiscard]] core::Result<std::string> TokenUserName(void* token);

}  // namespace platform::internal

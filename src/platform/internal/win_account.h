// Account names of Windows security identifiers.
#pragma once

#include <string>

#include "core/error.h"

namespace platform::internal {

// "DOMAIN\user" of the owner of the access token `token` (a HANDLE). Does I/O.
[[nodiscard]] core::Result<std::string> TokenUserName(void* token);

// "DOMAIN\name" of the security identifier `sid` (a PSID); "name" when it has no domain.
// Does I/O (the local account database, or a domain controller).
[[nodiscard]] core::Result<std::string> SidAccountName(void* sid);

}  // namespace platform::internal

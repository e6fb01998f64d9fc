// Folder creation with a security descriptor (Windows only), shared by fs_win.cpp and
// file_security_win.cpp.
#pragma once

#include <string_view>

#include "core/error.h"

namespace platform::internal {

// MakeDirAll where every folder made gets `securityAttributes` (a SECURITY_ATTRIBUTES*;
// null: the inherited default). An existing folder is left as it is.
[[nodiscard]] core::Error MakeDirAllWith(std::string_view path, void* securityAttributes);

}  // namespace platform::internal

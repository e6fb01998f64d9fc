// Facts about the host operating system that select per-OS tables.
#pragma once

#include <string_view>

namespace platform {

// The host operating system's short name: "linux", "darwin", "windows", ...
std::string_view HostOS();

}  // namespace platform

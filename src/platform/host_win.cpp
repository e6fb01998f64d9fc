#include "platform/host.h"

namespace platform {

std::string_view HostOS() { return "windows"; }

}  // namespace platform

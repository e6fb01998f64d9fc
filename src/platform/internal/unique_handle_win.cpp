#include <windows.h>

#include "platform/internal/unique_handle.h"

namespace platform::internal {

bool CloseNativeHandle(NativeHandle h) { return CloseHandle(h) != 0; }

}  // namespace platform::internal

#include "platform/internal/unique_handle.h"

#include <unistd.h>

namespace platform::internal {

bool CloseNativeHandle(NativeHandle h) { return ::close(h) == 0; }

}  // namespace platform::internal

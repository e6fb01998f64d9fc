#include "platform/internal/unique_handle.h"

#include <unistd.h>

#include <cerrno>

#include "platform/internal/handle_io.h"
#include "platform/internal/os_error.h"

namespace platform::internal {

bool CloseNativeHandle(NativeHandle h) { return ::close(h) == 0; }

core::Result<size_t> ReadHandle(NativeHandle h, char* buf, size_t n, const std::string& path) {
  for (;;) {
    ssize_t got = ::read(h, buf, n);
    if (got >= 0) return size_t(got);
    if (errno != EINTR) return OsError("read", path, errno);
  }
}

core::Result<size_t> WriteHandle(NativeHandle h, const char* data, size_t n, const std::string& path) {
  for (;;) {
    ssize_t wrote = ::write(h, data, n);
    if (wrote >= 0) return size_t(wrote);
    if (errno != EINTR) return OsError("write", path, errno);
  }
}

}  // namespace platform::internal

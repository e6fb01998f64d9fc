#include <windows.h>

#include "platform/internal/handle_io.h"
#include "platform/internal/os_error.h"
#include "platform/internal/unique_handle.h"

namespace platform::internal {

bool CloseNativeHandle(NativeHandle h) { return CloseHandle(h) != 0; }

core::Result<size_t> ReadHandle(NativeHandle h, char* buf, size_t n, const std::string& path) {
  DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
  DWORD got = 0;
  if (!ReadFile(h, buf, want, &got, nullptr)) {
    DWORD e = GetLastError();
    // The end of a pipe or of a file read at its end.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t(0);
    return OsError("read", path, e);
  }
  return size_t(got);
}

core::Result<size_t> WriteHandle(NativeHandle h, const char* data, size_t n, const std::string& path) {
  DWORD chunk = n > 0x40000000 ? 0x40000000 : DWORD(n);
  DWORD wrote = 0;
  if (!WriteFile(h, data, chunk, &wrote, nullptr)) return OsError("write", path, GetLastError());
  return size_t(wrote);
}

}  // namespace platform::internal

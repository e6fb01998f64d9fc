#include <windows.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/internal/os_error.h"

namespace platform {

core::Error LaunchConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!AllocConsole()) return internal::OsError("unable to attach console", GetLastError());
  }
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return internal::OsError("unable to open file to show output", GetLastError());
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, out);
  // The C runtime's streams of a GUI program start unconnected: point them there too.
  std::fflush(stdout);
  std::fflush(stderr);
  if (std::freopen("CONOUT$", "w", stdout) == nullptr || std::freopen("CONOUT$", "w", stderr) == nullptr) {
    return core::Error::New("unable to open file to show output: cannot reopen standard streams");
  }
  return core::Error();
}

bool HasConsole() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace platform

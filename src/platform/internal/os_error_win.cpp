#include <windows.h>

#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/internal/os_error.h"
#include "platform/internal/wide.h"

namespace platform::internal {

std::string OsErrorText(OsCode code) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, DWORD(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    n = FormatMessageW(flags, nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n != 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "winapi error #" + std::to_string(code);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

core::Error OsError(std::string_view what, OsCode code) {
  std::string text = std::string(what) + ": " + OsErrorText(code);
  switch (DWORD(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return core::Error::WithCause(std::move(text), ErrNotExist());
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return core::Error::WithCause(std::move(text), ErrPermission());
    default:
      return core::Error::New(std::move(text));
  }
}

core::Error OsError(std::string_view op, std::string_view path, OsCode code) {
  return OsError(std::string(op) + " " + std::string(path), code);
}

OsCode LastOsCode() { return OsCode(GetLastError()); }

}  // namespace platform::internal

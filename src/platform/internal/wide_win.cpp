#include <windows.h>

#include <climits>

#include "platform/internal/wide.h"

namespace platform::internal {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > size_t(INT_MAX)) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > size_t(INT_MAX)) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::wstring> WidePath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::wstring w = Widen(path);
  // "C:\..." longer than MAX_PATH: the verbatim form, which the API does not normalise,
  // so it is used only when the path has no "." or ".." elements to resolve.
  if (w.size() >= MAX_PATH - 12 && w.size() > 3 && w[1] == L':' && (w[2] == L'\\' || w[2] == L'/')) {
    std::wstring v = w;
    for (auto& c : v) {
      if (c == L'/') c = L'\\';
    }
    if (v.find(L"\\.\\") == std::wstring::npos && v.find(L"\\..\\") == std::wstring::npos &&
        !(v.size() >= 2 && v.compare(v.size() - 2, 2, L"\\.") == 0) &&
        !(v.size() >= 3 && v.compare(v.size() - 3, 3, L"\\..") == 0)) {
      return L"\\\\?\\" + v;
    }
  }
  return w;
}

}  // namespace platform::internal

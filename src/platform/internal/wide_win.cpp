#include <windows.h>

#include "platform/internal/long_path.h"
#include "platform/internal/wide.h"
#include "platform/internal/wtf8.h"

namespace platform::internal {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

std::wstring Widen(std::string_view utf8) {
  const std::u16string u = Wtf8ToUtf16(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

std::string Narrow(std::wstring_view utf16) {
  return Utf16ToWtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::optional<std::wstring> WidePath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  return Widen(ExtendedLengthPath(path));
}

}  // namespace platform::internal

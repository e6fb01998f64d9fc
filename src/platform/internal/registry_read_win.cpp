#include <windows.h>

#include <cstring>

#include "platform/internal/os_error.h"
#include "platform/internal/registry_read.h"
#include "platform/internal/wide.h"

namespace platform::internal {

namespace {
// Longest value read (far above any path or name stored in the keys the tool reads).
constexpr DWORD kMaxValueBytes = 1u << 20;
}  // namespace

core::Result<std::vector<std::string>> SubKeyNames(void* key, const std::string& path) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];  // key names are at most 255 characters
    DWORD len = 256;
    LSTATUS rc = RegEnumKeyExW(static_cast<HKEY>(key), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return OsError("enumerate key " + path, rc);
    names.push_back(Narrow(std::wstring_view(name, len)));
  }
  return names;
}

core::Result<RawRegistryValue> ReadRawValue(void* key, const std::string& name) {
  const std::wstring wname = Widen(name);
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExW(static_cast<HKEY>(key), wname.c_str(), nullptr, &type, nullptr, &size);
  std::string buf;
  // The value may grow between the calls: a few tries.
  for (int tries = 0; tries < 4; ++tries) {
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return OsError("read value " + name, rc);
    if (size > kMaxValueBytes) return core::Error::New("read value " + name + ": value too large");
    buf.assign(size, '\0');
    DWORD got = size;
    rc = RegQueryValueExW(static_cast<HKEY>(key), wname.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(buf.data()), &got);
    if (rc == ERROR_SUCCESS) {
      buf.resize(got);
      return RawRegistryValue{uint32_t(type), std::move(buf)};
    }
    size = got;
  }
  return OsError("read value " + name, rc);
}

std::string RegistryText(const std::string& bytes) {
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  // Stored strings may or may not end in NULs.
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return Narrow(text);
}

}  // namespace platform::internal

#include <windows.h>

#include "platform/internal/os_error.h"
#include "platform/internal/wide.h"
#include "platform/registry.h"

namespace platform {
namespace {

using internal::OsError;

HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::kCurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::kUsers: return HKEY_USERS;
  }
  return HKEY_LOCAL_MACHINE;
}

// Longest value text read (far above any path stored there).
constexpr DWORD kMaxValueBytes = 1u << 20;

class Key {
 public:
  ~Key() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  LSTATUS Open(RegistryRoot root, const std::string& path) {
    return RegOpenKeyExW(RootKey(root), internal::Widen(path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h_);
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

}  // namespace

const core::Error& ErrNoRegistry() {
  static const core::Error e = core::Error::New("the host has no registry");
  return e;
}

core::Result<std::vector<std::string>> RegistrySubKeys(RegistryRoot root, const std::string& path) {
  Key key;
  if (LSTATUS rc = key.Open(root, path); rc != ERROR_SUCCESS) return OsError("open key " + path, rc);
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];  // key names are at most 255 characters
    DWORD len = 256;
    LSTATUS rc = RegEnumKeyExW(key.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return OsError("enumerate key " + path, rc);
    names.push_back(internal::Narrow(std::wstring_view(name, len)));
  }
  return names;
}

core::Result<RegistryString> RegistryReadString(RegistryRoot root, const std::string& path, const std::string& name) {
  Key key;
  if (LSTATUS rc = key.Open(root, path); rc != ERROR_SUCCESS) return OsError("open key " + path, rc);
  std::wstring wname = internal::Widen(name);
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, nullptr, &size);
  std::wstring buf;
  for (int tries = 0; tries < 4; ++tries) {
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return OsError("read value " + name, rc);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return core::Error::New("read value " + name + ": not a string value");
    if (size > kMaxValueBytes) return core::Error::New("read value " + name + ": value too large");
    buf.assign(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = DWORD(buf.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got);
    if (rc == ERROR_SUCCESS) {
      buf.resize(got / sizeof(wchar_t));
      break;
    }
    size = got;
  }
  if (rc != ERROR_SUCCESS) return OsError("read value " + name, rc);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return core::Error::New("read value " + name + ": not a string value");
  // Stored strings may or may not end in NULs.
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  RegistryString out;
  out.value = internal::Narrow(buf);
  out.expandable = type == REG_EXPAND_SZ;
  return out;
}

core::Result<std::string> ExpandEnvironmentReferences(const std::string& value) {
  if (value.empty()) return std::string();
  std::wstring in = internal::Widen(value);
  std::wstring out(in.size() + 64, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    DWORD n = ExpandEnvironmentStringsW(in.c_str(), out.data(), DWORD(out.size()));
    if (n == 0) return OsError("expand " + value, GetLastError());
    if (n <= out.size()) {
      out.resize(n - 1);  // n counts the terminating NUL
      return internal::Narrow(out);
    }
    if (n > 32768) return core::Error::New("expand " + value + ": result too long");
    out.assign(n, L'\0');
  }
  return core::Error::New("expand " + value + ": environment keeps changing");
}

}  // namespace platform

#include <windows.h>

#include "platform/internal/os_error.h"
#include "platform/internal/registry_read.h"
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
  return internal::SubKeyNames(key.get(), path);
}

core::Result<RegistryString> RegistryReadString(RegistryRoot root, const std::string& path, const std::string& name) {
  Key key;
  if (LSTATUS rc = key.Open(root, path); rc != ERROR_SUCCESS) return OsError("open key " + path, rc);
  auto raw = internal::ReadRawValue(key.get(), name);
  if (!raw.ok()) return raw.error();
  if (raw->type != REG_SZ && raw->type != REG_EXPAND_SZ) {
    return core::Error::New("read value " + name + ": not a string value");
  }
  RegistryString out;
  out.value = internal::RegistryText(raw->bytes);
  out.expandable = raw->type == REG_EXPAND_SZ;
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

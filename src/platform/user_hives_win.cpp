#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "platform/internal/os_error.h"
#include "platform/internal/registry_read.h"
#include "platform/internal/wide.h"
#include "platform/user_hives.h"

namespace platform {
namespace {

using internal::OsError;

// A key handle closed when it goes.
class KeyHandle {
 public:
  KeyHandle() = default;
  explicit KeyHandle(HKEY h) : h_(h) {}
  ~KeyHandle() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY get() const { return h_; }
  HKEY* out() { return &h_; }

 private:
  HKEY h_ = nullptr;
};

// A hive reached through its root key: HKEY_USERS\<sid>, or the root of an application
// hive (which is unloaded once its last handle is closed).
class OpenHive final : public RegistryHive {
 public:
  explicit OpenHive(HKEY root) : root_(root) {}

  core::Result<std::vector<std::string>> SubKeys(const std::string& path) const override {
    KeyHandle key;
    if (LSTATUS rc = Open(path, key); rc != ERROR_SUCCESS) return OsError("open key " + path, rc);
    return internal::SubKeyNames(key.get(), path);
  }

  core::Result<RegistryValue> Value(const std::string& path, const std::string& name) const override {
    KeyHandle key;
    if (LSTATUS rc = Open(path, key); rc != ERROR_SUCCESS) return OsError("open key " + path, rc);
    auto raw = internal::ReadRawValue(key.get(), name);
    if (!raw.ok()) return raw.error();
    RegistryValue out;
    switch (raw->type) {
      case REG_SZ:
      case REG_EXPAND_SZ:
        out.type = raw->type == REG_SZ ? RegistryValue::Type::kString : RegistryValue::Type::kExpandString;
        out.text = internal::RegistryText(raw->bytes);
        break;
      case REG_DWORD:
        if (raw->bytes.size() != sizeof(DWORD)) {
          return core::Error::New("read value " + name + ": a DWORD of the wrong size");
        }
        std::memcpy(&out.number, raw->bytes.data(), sizeof(DWORD));
        out.type = RegistryValue::Type::kDword;
        break;
      default:
        out.type = RegistryValue::Type::kOther;
    }
    return out;
  }

 private:
  LSTATUS Open(const std::string& path, KeyHandle& key) const {
    return RegOpenKeyExW(root_.get(), internal::Widen(path).c_str(), 0, KEY_READ, key.out());
  }

  KeyHandle root_;
};

class SystemUserHives final : public UserHives {
 public:
  core::Result<std::string> ProcessUserSid() const override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return OsError("open process token", GetLastError());
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size > 0 && size < 65536 ? size : 1);
    const bool read = size > 0 && size < 65536 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    const DWORD err = GetLastError();
    CloseHandle(token);
    if (!read) return OsError("read token user", err);
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      return OsError("convert token user", GetLastError());
    }
    std::string sid = internal::Narrow(text);
    LocalFree(text);
    return sid;
  }

  core::Result<std::unique_ptr<RegistryHive>> Open(const std::string& sid, const std::string& hiveFile) const override {
    // A logged-on user's hive is loaded under HKEY_USERS, and its file is held open by
    // the system: loading the file again would fail.
    HKEY loaded = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_USERS, internal::Widen(sid).c_str(), 0, KEY_READ, &loaded);
    if (rc == ERROR_SUCCESS) return std::unique_ptr<RegistryHive>(std::make_unique<OpenHive>(loaded));
    if (rc != ERROR_FILE_NOT_FOUND) return OsError("open HKEY_USERS\\" + sid, rc);

    // RegLoadAppKeyW makes an empty hive when the file is missing: never call it then.
    auto file = internal::WidePath(hiveFile);
    if (!file) return core::Error::New("load hive " + hiveFile + ": not a file name");
    const DWORD attrs = GetFileAttributesW(file->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return OsError("load hive", hiveFile, GetLastError());
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return core::Error::New("load hive " + hiveFile + ": a folder");
    // A private application hive: reachable only through this handle, not loadable by
    // another caller while it is held, and unloaded when the last handle is closed.
    HKEY root = nullptr;
    rc = RegLoadAppKeyW(file->c_str(), &root, KEY_READ, REG_PROCESS_APPKEY, 0);
    if (rc != ERROR_SUCCESS) return OsError("load hive", hiveFile, rc);
    return std::unique_ptr<RegistryHive>(std::make_unique<OpenHive>(root));
  }
};

}  // namespace

std::unique_ptr<UserHives> NewSystemUserHives() { return std::make_unique<SystemUserHives>(); }

}  // namespace platform

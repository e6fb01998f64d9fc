// Users' registry hives built in code, for the platform-neutral logic over
// platform::UserHives: values by key path, hives by SID, and failures where a test puts them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/strings.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/user_hives.h"

namespace testing_support {

// One hive: keys (paths without a leading "\") with their values and sub-keys. A key is
// listed under its parent once it or any key below it has been given.
class FakeHive final : public platform::RegistryHive {
 public:
  FakeHive& String(const std::string& key, const std::string& name, const std::string& text) {
    platform::RegistryValue v;
    v.type = platform::RegistryValue::Type::kString;
    v.text = text;
    return Put(key, name, v);
  }
  FakeHive& Dword(const std::string& key, const std::string& name, uint32_t number) {
    platform::RegistryValue v;
    v.type = platform::RegistryValue::Type::kDword;
    v.number = number;
    return Put(key, name, v);
  }
  // A value of another type (REG_BINARY, REG_MULTI_SZ, ...).
  FakeHive& Other(const std::string& key, const std::string& name) { return Put(key, name, {}); }
  FakeHive& Key(const std::string& key) {
    AddKey(key);
    return *this;
  }
  // Reading `key` (its sub-keys or values) fails with `err`.
  FakeHive& Broken(const std::string& key, core::Error err) {
    broken_[Lower(key)] = std::move(err);
    return *this;
  }

  core::Result<std::vector<std::string>> SubKeys(const std::string& path) const override {
    if (auto it = broken_.find(Lower(path)); it != broken_.end()) return it->second;
    auto it = children_.find(Lower(path));
    if (it == children_.end()) return Missing(path);
    return it->second;
  }
  core::Result<platform::RegistryValue> Value(const std::string& path, const std::string& name) const override {
    if (auto it = broken_.find(Lower(path)); it != broken_.end()) return it->second;
    if (!children_.count(Lower(path))) return Missing(path);
    auto key = values_.find(Lower(path));
    if (key == values_.end() || !key->second.count(Lower(name))) return Missing(path + " " + name);
    return key->second.at(Lower(name));
  }

 private:
  FakeHive& Put(const std::string& key, const std::string& name, const platform::RegistryValue& v) {
    AddKey(key);
    values_[Lower(key)][Lower(name)] = v;
    return *this;
  }
  static std::string Lower(const std::string& s) { return core::ToLower(s); }
  static core::Error Missing(const std::string& what) {
    return core::Error::WithCause("open key " + what + ": the system cannot find the file specified",
                                  platform::ErrNotExist());
  }
  void AddKey(const std::string& key) {
    children_[Lower(key)];
    const size_t cut = key.rfind('\\');
    if (cut == std::string::npos) return;
    const std::string parent = key.substr(0, cut);
    AddKey(parent);
    auto& siblings = children_[Lower(parent)];
    const std::string name = key.substr(cut + 1);
    for (const auto& s : siblings) {
      if (Lower(s) == Lower(name)) return;
    }
    siblings.push_back(name);
  }

  std::map<std::string, std::vector<std::string>> children_;
  std::map<std::string, std::map<std::string, platform::RegistryValue>> values_;
  std::map<std::string, core::Error> broken_;
};

// Hives by SID, the process's own SID, and the hive files that were asked for.
class FakeUserHives final : public platform::UserHives {
 public:
  // No registry at all (a POSIX host).
  static FakeUserHives None() {
    FakeUserHives h;
    h.self_ = platform::ErrNoRegistry();
    return h;
  }
  explicit FakeUserHives(std::string self = "S-1-5-18") : self_(std::move(self)) {}

  FakeHive& Hive(const std::string& sid) { return hives_[sid]; }
  void FailOpen(const std::string& sid, core::Error err) { failures_[sid] = std::move(err); }

  core::Result<std::string> ProcessUserSid() const override { return self_; }
  core::Result<std::unique_ptr<platform::RegistryHive>> Open(const std::string& sid,
                                                             const std::string& hiveFile) const override {
    opened_.push_back(hiveFile);
    if (auto it = failures_.find(sid); it != failures_.end()) return it->second;
    auto it = hives_.find(sid);
    if (it == hives_.end()) {
      return core::Error::WithCause("load hive " + hiveFile + ": the system cannot find the file specified",
                                    platform::ErrNotExist());
    }
    return std::unique_ptr<platform::RegistryHive>(std::make_unique<FakeHive>(it->second));
  }
  const std::vector<std::string>& Opened() const { return opened_; }

 private:
  core::Result<std::string> self_;
  std::map<std::string, FakeHive> hives_;
  std::map<std::string, core::Error> failures_;
  mutable std::vector<std::string> opened_;
};

}  // namespace testing_support

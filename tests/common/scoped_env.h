// Environment changes for one test, undone when the object goes (also when the test
// fails): every variable set or removed through it gets its earlier value back.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) platform::SetEnv(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    platform::SetEnv(name, value);
  }
  void Unset(const std::string& name) {
    Save(name);
    platform::SetEnv(name, std::nullopt);
  }

 private:
  void Save(const std::string& name) {
    if (saved_.count(name) == 0) saved_[name] = platform::LookupEnv(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

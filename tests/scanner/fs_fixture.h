// Test support for the scanner: the host's file system with failures injected per path.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace scanner::testing {

// The host's file system with failures injected per path: "denied" paths fail every
// operation with a permission error, "broken" paths with another error.
class FaultyFileSystem final : public platform::FileSystem {
 public:
  std::set<std::string> denied;
  std::set<std::string> broken;
  std::map<std::string, std::string> failing;  // path -> the reason every operation on it fails with
  std::map<std::string, uint64_t> sizes;  // sizes reported by Stat and Lstat instead of the real ones
  // The reason every operation on a path fails with, or empty text for none; asked after
  // the sets above, and on any thread the lookups run on.
  std::function<std::string(const std::string& path)> reasonFor;

  core::Result<platform::FileInfo> Stat(const std::string& p) const override {
    if (auto e = Fault("stat", p)) return e;
    auto info = real().Stat(p);
    if (info.ok() && sizes.count(p)) info->size = sizes.at(p);
    return info;
  }
  core::Result<platform::FileInfo> Lstat(const std::string& p) const override {
    if (auto e = Fault("lstat", p)) return e;
    auto info = real().Lstat(p);
    if (info.ok() && sizes.count(p)) info->size = sizes.at(p);
    return info;
  }
  core::Result<std::vector<platform::DirEntry>> ReadDir(const std::string& p) const override {
    if (auto e = Fault("open", p)) return e;
    return real().ReadDir(p);
  }
  core::Result<std::string> ReadFile(const std::string& p, uint64_t maxBytes) const override {
    if (auto e = Fault("open", p)) return e;
    return real().ReadFile(p, maxBytes);
  }
  core::Result<std::string> FinalPath(const std::string& p) const override {
    if (auto e = Fault("realpath", p)) return e;
    return real().FinalPath(p);
  }

 private:
  static const platform::FileSystem& real() { return platform::LocalFileSystem(); }
  core::Error Fault(const char* op, const std::string& p) const {
    if (denied.count(p)) {
      return core::Error::WithCause(std::string(op) + " " + p + ": permission denied", platform::ErrPermission());
    }
    if (broken.count(p)) return core::Error::New(std::string(op) + " " + p + ": input/output error");
    if (auto it = failing.find(p); it != failing.end()) return core::Error::New(std::string(op) + " " + p + ": " + it->second);
    if (reasonFor) {
      if (std::string why = reasonFor(p); !why.empty()) return core::Error::New(std::string(op) + " " + p + ": " + why);
    }
    return core::Error();
  }
};

}  // namespace scanner::testing

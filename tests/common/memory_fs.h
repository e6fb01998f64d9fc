// An in-memory file system of folders and links under Windows paths, compared without
// regard to case (as the Windows file system compares them). Files cannot be read.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/strings.h"
#include "platform/fs.h"

class MemoryFileSystem final : public platform::FileSystem {
 public:
  void AddDir(const std::string& p) { nodes_[core::ToLower(p)] = {p, platform::FileType::kDirectory}; }
  void AddLink(const std::string& p) { nodes_[core::ToLower(p)] = {p, platform::FileType::kSymlink}; }

  core::Result<platform::FileInfo> Stat(const std::string& p) const override { return Lstat(p); }
  core::Result<platform::FileInfo> Lstat(const std::string& p) const override {
    auto it = nodes_.find(core::ToLower(p));
    if (it == nodes_.end()) return core::Error::WithCause("stat " + p + ": not found", platform::ErrNotExist());
    platform::FileInfo info;
    info.type = it->second.second;
    return info;
  }
  core::Result<std::vector<platform::DirEntry>> ReadDir(const std::string& p) const override {
    if (!nodes_.count(core::ToLower(p))) {
      return core::Error::WithCause("open " + p + ": not found", platform::ErrNotExist());
    }
    std::string prefix = core::ToLower(p) + "\\";
    std::vector<platform::DirEntry> out;
    for (const auto& [key, node] : nodes_) {
      if (key.rfind(prefix, 0) == 0 && key.find('\\', prefix.size()) == std::string::npos) {
        out.push_back({node.first.substr(prefix.size()), node.second});
      }
    }
    return out;
  }
  core::Result<std::string> ReadFile(const std::string& p, uint64_t) const override {
    return core::Error::WithCause("open " + p + ": not found", platform::ErrNotExist());
  }

 private:
  std::map<std::string, std::pair<std::string, platform::FileType>> nodes_;
};

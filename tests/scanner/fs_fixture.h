// Test support for the scanner: temporary folders with files, file systems with
// injected failures, an in-memory file system for Windows paths, and log capture.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "core/strings.h"
#include "logging/log.h"
#include "platform/fs.h"

namespace scanner::testing {

// A temporary folder removed with its content at the end of the test.
class TempTree {
 public:
  TempTree() {
    std::mt19937_64 rng(std::random_device{}() ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    root_ = std::filesystem::temp_directory_path() / ("scanner-test-" + std::to_string(rng()));
    std::filesystem::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string Root() const { return root_.string(); }
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
  // Writes `content` to `rel`, creating its folders.
  std::string Write(const std::string& rel, const std::string& content) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string Mkdir(const std::string& rel) const {
    std::filesystem::create_directories(root_ / rel);
    return (root_ / rel).string();
  }

 private:
  std::filesystem::path root_;
};

// The host's file system with failures injected per path: "denied" paths fail every
// operation with a permission error, "broken" paths with another error.
class FaultyFileSystem final : public platform::FileSystem {
 public:
  std::set<std::string> denied;
  std::set<std::string> broken;
  std::map<std::string, uint64_t> sizes;  // sizes reported by Stat instead of the real ones

  core::Result<platform::FileInfo> Stat(const std::string& p) const override {
    if (auto e = Fault("stat", p)) return e;
    auto info = real().Stat(p);
    if (info.ok() && sizes.count(p)) info->size = sizes.at(p);
    return info;
  }
  core::Result<platform::FileInfo> Lstat(const std::string& p) const override {
    if (auto e = Fault("lstat", p)) return e;
    return real().Lstat(p);
  }
  core::Result<std::vector<platform::DirEntry>> ReadDir(const std::string& p) const override {
    if (auto e = Fault("open", p)) return e;
    return real().ReadDir(p);
  }
  core::Result<std::string> ReadFile(const std::string& p, uint64_t maxBytes) const override {
    if (auto e = Fault("open", p)) return e;
    return real().ReadFile(p, maxBytes);
  }

 private:
  static const platform::FileSystem& real() { return platform::LocalFileSystem(); }
  core::Error Fault(const char* op, const std::string& p) const {
    if (denied.count(p)) {
      return core::Error::WithCause(std::string(op) + " " + p + ": permission denied", platform::ErrPermission());
    }
    if (broken.count(p)) return core::Errorf(std::string(op) + " " + p + ": input/output error");
    return core::Error();
  }
};

// Folders and files under Windows paths, compared without regard to case.
class MemoryFileSystem final : public platform::FileSystem {
 public:
  void AddDir(const std::string& p) { nodes_[core::ToLower(p)] = {p, platform::FileType::Directory}; }
  void AddLink(const std::string& p) { nodes_[core::ToLower(p)] = {p, platform::FileType::Symlink}; }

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

// Sends every log record, debug included, to a string for the life of the object.
class LogCapture {
 public:
  LogCapture() : buf_(std::make_shared<Buffer>()) {
    logging::SetDefault(logging::Logger(std::make_shared<Handler>(buf_)));
  }
  ~LogCapture() { logging::SetDefault(logging::Logger()); }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(buf_->mu);
    return buf_->text;
  }

 private:
  struct Buffer {
    std::mutex mu;
    std::string text;
  };
  // Plain text records (no colours) at every level.
  class Handler final : public logging::Handler {
   public:
    explicit Handler(std::shared_ptr<Buffer> buf) : buf_(std::move(buf)) {}
    bool Enabled(logging::Level) const override { return true; }
    void Handle(logging::Level level, std::string_view msg, const std::vector<logging::Attr>& fixed,
                std::initializer_list<logging::Attr> attrs) override {
      std::string line = logging::FormatRecord(level, msg, fixed, attrs, false);
      std::lock_guard<std::mutex> lock(buf_->mu);
      buf_->text.append(line);
    }

   private:
    std::shared_ptr<Buffer> buf_;
  };
  std::shared_ptr<Buffer> buf_;
};

}  // namespace scanner::testing

// Helpers for the lookup tests: temporary folders with files written in code, a
// Scanner with no throttle and its own ignore list, and a capture of log records.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "logging/log.h"
#include "scanner/scanner.h"

namespace scanner::fixture {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
      fs::path p = fs::temp_directory_path() / ("finders-" + std::to_string(rd()));
      if (fs::create_directory(p)) {
        path_ = fs::canonical(p);
        return;
      }
    }
    throw std::runtime_error("no temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `content` to `rel` (folders created), returns the full path.
  std::string Write(const std::string& rel, const std::string& content) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
    return p.string();
  }
  std::string Mkdir(const std::string& rel) const {
    fs::create_directories(path_ / rel);
    return (path_ / rel).string();
  }

 private:
  fs::path path_;
};

// A Scanner with no pause and an ignore list of its own.
struct TestScanner {
  std::unique_ptr<Scanner> s;
  IgnoreList ignore{kIgnoreListCapacity};
  TestScanner() {
    s = New("", "tester", nullptr, nullptr, core::Duration(0), "host", "id", nullptr, nullptr, "0");
    s->ignoreList = &ignore;
  }
  Scanner& operator*() { return *s; }
  Scanner* operator->() { return s.get(); }
};

// Collects the records logged while it is installed; restores a silent logger after.
class LogCapture {
 public:
  LogCapture() : handler_(std::make_shared<Handler>()) { logging::SetDefault(logging::Logger(handler_)); }
  ~LogCapture() { logging::SetDefault(logging::Logger()); }
  // Every record as "Message key=value ...".
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(handler_->mu);
    return handler_->lines;
  }
  bool Has(std::string_view msg) const {
    for (const auto& l : Lines()) {
      if (l == msg || l.rfind(std::string(msg) + " ", 0) == 0) return true;
    }
    return false;
  }
  // True when any record holds `text` anywhere.
  bool Mentions(std::string_view text) const {
    for (const auto& l : Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct Handler : logging::Handler {
    std::mutex mu;
    std::vector<std::string> lines;
    bool Enabled(logging::Level) const override { return true; }
    void Handle(logging::Level, std::string_view msg, const std::vector<logging::Attr>&,
                std::initializer_list<logging::Attr> attrs) override {
      std::string line(msg);
      for (const auto& a : attrs) line += " " + a.key + "=" + logging::FormatValue(a.value);
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(std::move(line));
    }
  };
  std::shared_ptr<Handler> handler_;
};

}  // namespace scanner::fixture

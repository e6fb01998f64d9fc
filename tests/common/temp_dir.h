// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class TempDir {
 public:
  TempDir() {
    std::mt19937_64 rng(std::random_device{}() ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    const auto base = std::filesystem::temp_directory_path();
    // create_directory reports whether it made the folder, so two tests never share one.
    for (;;) {
      path_ = (base / ("tavenrick-test-" + std::to_string(rng()))).string();
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
      if (ec && ec != std::errc::file_exists) {
        path_.clear();
        break;
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path; empty when it could not be made.
  const std::string& Path() const { return path_; }
  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string Sub(const std::string& rel) const { return (std::filesystem::path(path_) / rel).string(); }
  std::string operator/(const std::string& name) const { return Sub(name); }

 private:
  std::string path_;
};

// A temporary folder for one test, removed with everything in it at the end (also when the
// test fails, and also when the test took permissions away inside it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

// `base`, then `rel` (written with "/") joined with the host's separator.
inline std::string HostJoin(const std::string& base, const std::string& rel) {
  return (std::filesystem::path(base) / std::filesystem::path(rel).make_preferred()).string();
}

// The "file://" address of an absolute path: its separators as "/", and a drive path
// ("C:/x") after a third "/" as editors write it.
inline std::string FileURI(std::string path) {
  if (std::filesystem::path::preferred_separator == '\\') {
    for (char& c : path) c = c == '\\' ? '/' : c;
  }
  return (path.rfind('/', 0) == 0 ? "file://" : "file:///") + path;
}

class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    std::mt19937_64 rng(std::random_device{}() ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::error_code ec;
    const auto base = fs::temp_directory_path(ec);
    if (ec) return;
    // create_directory reports whether it made the folder, so two tests never share one.
    for (;;) {
      fs::path p = base / ("tavenrick-test-" + std::to_string(rng()));
      if (fs::create_directory(p, ec)) {
        // The canonical form, so that paths the code under test resolves compare equal.
        const fs::path real = fs::canonical(p, ec);
        path_ = (ec ? p : real).string();
        break;
      }
      if (ec && ec != std::errc::file_exists) break;
    }
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    if (path_.empty()) return;
    std::error_code ec;
    if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    // A test may have left folders without permissions: give them back, then remove again.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path; empty when it could not be made.
  const std::string& Path() const { return path_; }
  // A path inside the folder; `rel` is written with "/" and joined with the host's separator.
  std::string Sub(const std::string& rel) const { return HostJoin(path_, rel); }
  std::string operator/(const std::string& name) const { return Sub(name); }

  // Writes `content` to `rel` (its folders made first); returns the file's path.
  std::string Write(const std::string& rel, const std::string& content) const {
    const std::filesystem::path p = Sub(rel);
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p.string();
  }
  // Makes the folder `rel` with its parents; returns its path.
  std::string Mkdir(const std::string& rel) const {
    const std::string p = Sub(rel);
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p;
  }

 private:
  std::string path_;
};

// A log file that starts over when the next write would pass a size limit, keeps the
// previous files as time-stamped backups beside it, and deletes backups beyond a count
// or an age on a clean-up thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/fs.h"

namespace logging {

struct RotatingFileOptions {
  std::string filename;     // path of the live log file
  int64_t maxSizeMB = 0;    // size limit of the live file in megabytes; 0 means 100
  int64_t maxAgeDays = 0;   // backups older than this are deleted; 0 means no age limit
  int64_t maxBackups = 0;   // at most this many backups remain; 0 means no count limit
  bool localTime = false;   // backup time stamps in local time instead of UTC
  bool compress = false;    // gzip the backups

  // Seams for tests; empty means the system clock and the file system's rename.
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<core::Error(const std::string& from, const std::string& to)> rename;
};

struct WriteResult {
  size_t written = 0;
  core::Error err;
};

class RotatingFile {
 public:
  static constexpr int64_t kMegabyte = 1024 * 1024;

  explicit RotatingFile(RotatingFileOptions options);
  // Closes the live file and stops the clean-up thread (interrupting a clean-up between
  // files or compression chunks), then joins it.
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends `bytes`, opening the live file or rotating first when needed. Refuses a
  // write longer than the limit ("write length %d exceeds maximum file size %d").
  // Blocks on file I/O.
  [[nodiscard]] WriteResult Write(std::string_view bytes);
  // Closes the live file if open; a later Write opens it again.
  [[nodiscard]] core::Error Close();

  const RotatingFileOptions& Options() const { return opts_; }
  // The size limit in bytes.
  int64_t Limit() const;

  // Runs one clean-up pass now, on the calling thread (the clean-up thread does the same
  // for every request). Returns the first error met.
  [[nodiscard]] core::Error CleanupOnce();
  // For tests: blocks until no clean-up request is pending or running, or `timeout`
  // passes; true when idle.
  bool WaitCleanupIdle(std::chrono::milliseconds timeout);

 private:
  struct Backup {
    std::string path;
    std::string name;
    std::chrono::system_clock::time_point time;
  };

  std::chrono::system_clock::time_point Now() const;
  core::Error OpenExistingOrNew(size_t writeLen);
  core::Error OpenNew();
  core::Error Rotate();
  void RequestCleanup();
  void CleanupLoop();
  core::Result<std::vector<Backup>> ListBackups() const;
  core::Error CompressBackup(const Backup& b);
  bool Stopping();

  const RotatingFileOptions opts_;

  std::mutex mu_;  // guards size_ and file_, and serialises writes, closes and rotations
  int64_t size_ = 0;
  platform::RawFile file_;

  std::mutex cleanupMu_;  // guards the fields below
  std::condition_variable cleanupCv_;
  bool cleanupPending_ = false;  // the one-slot request channel
  bool cleanupRunning_ = false;
  bool stopping_ = false;
  std::thread cleanupThread_;  // started by the first request; joined by the destructor
};

// The backup path of `filename` for a rotation at `t`: dir/prefix-YYYY-MM-DDTHH-MM-SS.mmm.ext
// (UTC unless `local`). Pure apart from the time-zone lookup for `local`.
std::string BackupName(std::string_view filename, std::chrono::system_clock::time_point t, bool local);

// The time stamp of a backup named `name` of the live file named `base`, read as UTC;
// nullopt when the name is not such a backup (wrong prefix, extension or time stamp).
// `name` may end with the extension followed by ".gz". Pure.
std::optional<std::chrono::system_clock::time_point> ParseBackupTime(std::string_view name, std::string_view base);

}  // namespace logging

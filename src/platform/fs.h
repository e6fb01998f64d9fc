// The file layer: status with not-found and access-denied told apart, directory listing
// in name order, bounded reads of regular files only, removal and atomic whole-file writes.
// Paths are UTF-8 text on every host (UTF-16 at the Windows API). Nothing here follows a
// link unless it says so. Open files, folder creation and renames: platform/raw_file.h and
// platform/dirs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  // What the file is on its volume (device and file number); both 0 when unknown. Two
  // paths with the same non-zero identity name the same file.
  uint64_t device = 0;
  uint64_t inode = 0;
  // The id of the user who owns the file; nullopt where the host does not tell (Windows).
  std::optional<uint64_t> owner;
};

struct DirEntry {
  std::string name;
  FileType type = FileType::kOther;  // the entry itself; a link is Symlink
};

// Sentinels found with err.Is(...) in the errors of every FileSystem operation.
const core::Error& ErrNotExist();    // "file does not exist"
const core::Error& ErrPermission();  // "permission denied"
const core::Error& ErrNotRegular();  // "not a regular file"
const core::Error& ErrTooLarge();    // "file too large"

// True when `err` carries ErrNotExist or ErrPermission: the conditions lookups pass over.
bool IsNotExistOrPermission(const core::Error& err);

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Status of `path`, following links. Fails with ErrNotExist / ErrPermission in the
  // chain for those conditions. Does I/O.
  [[nodiscard]] virtual core::Result<FileInfo> Stat(const std::string& path) const = 0;
  // Status of `path` itself (a link is reported as Symlink). Does I/O.
  [[nodiscard]] virtual core::Result<FileInfo> Lstat(const std::string& path) const = 0;
  // The entries of a folder, sorted by name (bytes), without "." and "..". Does I/O.
  [[nodiscard]] virtual core::Result<std::vector<DirEntry>> ReadDir(const std::string& path) const = 0;
  // The whole content of a regular file (links followed) of at most `maxBytes` bytes.
  // Fails with ErrNotRegular for anything else (never blocks on a FIFO or device) and
  // with ErrTooLarge when the file holds more than `maxBytes`. Does I/O.
  [[nodiscard]] virtual core::Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) const = 0;
};

// The host's file system. Thread-safe.
const FileSystem& LocalFileSystem();

// Removes the file or empty folder `path` (a link itself, never its target). A missing
// path carries ErrNotExist(). Errors read like "remove PATH: REASON". Does I/O.
[[nodiscard]] core::Error RemovePath(std::string_view path);

// Replaces the content of `path` with `bytes` as one step: written and flushed to a new
// file beside it (permission mode `perm` where the host has modes), then renamed over
// `path`. On failure `path` is as before and no temporary file is left. Does I/O.
[[nodiscard]] core::Error WriteFileAtomic(std::string_view path, std::string_view bytes, uint32_t perm = 0644);

// True when the host's paths are Windows paths (drive letters, backslashes).
bool HostUsesWindowsPaths();

}  // namespace platform

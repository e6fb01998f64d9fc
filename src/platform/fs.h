// The file layer, the one way code touches files: status with not-found and access-denied
// told apart, directory listing in name order, bounded whole-file reads of regular files
// only, atomic whole-file writes, folder creation, removal, renames, permission bits, and
// open files for streaming (RawFile to write, append or read; InputFile to read a regular
// file with its size and time). Paths are UTF-8 text on every host (UTF-16 at the Windows
// API). Nothing here follows a link unless it says so. Errors read like "OP PATH: REASON".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Sentinels found with err.Is(...) in the errors of every operation of this file.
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
  // The full path `path` leads to with every link on the way resolved. Fails like Stat.
  // A layer without links (the default) gives `path` itself. Does I/O.
  [[nodiscard]] virtual core::Result<std::string> FinalPath(const std::string& path) const { return path; }
};

// The host's file system. Thread-safe.
const FileSystem& LocalFileSystem();

struct PathAttributes {
  bool isDir = false;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits (0777 mask)
};

// Reads the attributes of `path`, following links. Errors read like
// "stat PATH: no such file or directory"; a missing path carries ErrNotExist(). Does I/O.
[[nodiscard]] core::Result<PathAttributes> StatPath(std::string_view path);

// Creates `path` and every missing parent with permission mode `mode` (subject to the
// process umask). An existing directory is success. Errors read like "mkdir PATH: ...".
[[nodiscard]] core::Error MakeDirAll(std::string_view path, uint32_t mode);

// Removes the file or empty folder `path` (a link itself, never its target). A missing
// path carries ErrNotExist(). Errors read like "remove PATH: REASON". Does I/O.
[[nodiscard]] core::Error RemovePath(std::string_view path);

// Renames `from` to `to`, replacing a file at `to`. Errors read like "rename A B: ...".
[[nodiscard]] core::Error RenamePath(std::string_view from, std::string_view to);

// Sets the permission bits of `path` (on Windows: read-only unless the owner may write).
[[nodiscard]] core::Error ChmodPath(std::string_view path, uint32_t mode);

// Replaces the content of `path` with `bytes` as one step: written and flushed to a new
// file beside it (permission mode `perm` where the host has modes), then renamed over
// `path`. On failure `path` is as before and no temporary file is left. Does I/O.
[[nodiscard]] core::Error WriteFileAtomic(std::string_view path, std::string_view bytes, uint32_t perm = 0644);

// A plain open file: append, create with a permission mode, exclusive create, read, flush
// to disk. Errors read like "open PATH: permission denied".
class RawFile {
 public:
  enum class Mode {
    kRead,            // read-only; the file must exist
    kAppend,          // write-only, appending; the file must exist
    kCreateTruncate,  // write-only; created with `perm` when missing, emptied otherwise
    kCreateExclusive  // write-only; created with `perm`, fails when the path exists
  };

  RawFile();
  ~RawFile();
  RawFile(RawFile&& other) noexcept;
  RawFile& operator=(RawFile&& other) noexcept;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Opens `path`. A missing path carries ErrNotExist() in its cause chain. Does I/O.
  [[nodiscard]] static core::Result<RawFile> Open(std::string_view path, Mode mode, uint32_t perm = 0644);

  bool IsOpen() const;
  // Writes all of `bytes` (retrying short writes); `written` receives the count written.
  [[nodiscard]] core::Error Write(std::string_view bytes, size_t* written = nullptr);
  // Reads up to `n` bytes; 0 at the end of the file.
  [[nodiscard]] core::Result<size_t> Read(char* buf, size_t n);
  // Flushes the file's data to the disk.
  [[nodiscard]] core::Error Sync();
  // Closes the file; closing a closed file is success.
  [[nodiscard]] core::Error Close();

 private:
  struct Handle;  // the OS handle, owned
  RawFile(std::unique_ptr<Handle> h, std::string path);
  std::unique_ptr<Handle> h_;
  std::string path_;
};

// A regular file opened for reading together with its size and modification time as they
// were when it was opened. Opening never blocks (a FIFO or device is refused).
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` (links followed) for reading. Fails with "open PATH: REASON" (a
  // missing file carries ErrNotExist(), a denied one ErrPermission()), and with
  // ErrNotRegular() in the chain for anything but a regular file. Does I/O.
  [[nodiscard]] static core::Result<InputFile> Open(std::string_view path);

  // Size and modification time (seconds and nanoseconds since 1970 UTC) at opening.
  uint64_t Size() const { return size_; }
  int64_t ModTimeSeconds() const { return mtimeSec_; }
  int64_t ModTimeNanos() const { return mtimeNsec_; }

  // Reads up to `n` bytes; 0 at the end of the file. Fails with "read PATH: REASON".
  [[nodiscard]] core::Result<size_t> Read(char* buf, size_t n);

 private:
  struct Handle;  // the OS handle, owned
  std::unique_ptr<Handle> h_;
  std::string path_;
  uint64_t size_ = 0;
  int64_t mtimeSec_ = 0;
  int64_t mtimeNsec_ = 0;
};

}  // namespace platform

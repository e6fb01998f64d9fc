#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "platform/input_file.h"
#include "platform/internal/os_error.h"
#include "platform/internal/read_file.h"

namespace platform {
namespace {

using internal::OsError;

// A path that runs through a regular file (ENOTDIR) names nothing: it reads as missing.
core::Error FsError(std::string_view op, const std::string& path, int code) {
  if (code == ENOTDIR) {
    return core::Error::WithCause(std::string(op) + " " + path + ": " + internal::OsErrorText(code), ErrNotExist());
  }
  return OsError(op, path, code);
}

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.type = TypeOf(st.st_mode);
  info.size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
  info.device = uint64_t(st.st_dev);
  info.inode = uint64_t(st.st_ino);
  info.owner = uint64_t(st.st_uid);
  return info;
}

class PosixFileSystem final : public FileSystem {
 public:
  core::Result<FileInfo> Stat(const std::string& path) const override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FsError("stat", path, errno);
    return InfoOf(st);
  }

  core::Result<FileInfo> Lstat(const std::string& path) const override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return FsError("lstat", path, errno);
    return InfoOf(st);
  }

  core::Result<std::vector<DirEntry>> ReadDir(const std::string& path) const override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return FsError("open", path, errno);
    std::vector<DirEntry> entries;
    int fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      struct dirent* ent = ::readdir(dir);
      if (ent == nullptr) {
        int err = errno;
        if (err != 0) {
          ::closedir(dir);
          return OsError("readdirent", path, err);
        }
        break;
      }
      std::string name = ent->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = std::move(name);
      switch (ent->d_type) {
        case DT_REG: entry.type = FileType::kRegular; break;
        case DT_DIR: entry.type = FileType::kDirectory; break;
        case DT_LNK: entry.type = FileType::kSymlink; break;
        case DT_UNKNOWN: {
          struct stat st {};
          entry.type = ::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? TypeOf(st.st_mode)
                                                                                         : FileType::kOther;
          break;
        }
        default: entry.type = FileType::kOther; break;
      }
      entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  core::Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) const override {
    // A path running through a regular file is a missing file, as it is for Stat.
    auto data = internal::ReadRegularFile(path, maxBytes);
    if (!data.ok()) {
      struct stat st {};
      if (!platform::IsNotExistOrPermission(data.error()) && ::stat(path.c_str(), &st) != 0 && errno == ENOTDIR) {
        return FsError("open", path, ENOTDIR);
      }
    }
    return data;
  }
};

}  // namespace

const FileSystem& LocalFileSystem() {
  static const PosixFileSystem fs;
  return fs;
}

bool HostUsesWindowsPaths() { return false; }

core::Error RemovePath(std::string_view path) {
  const std::string p(path);
  if (std::remove(p.c_str()) != 0) return FsError("remove", p, errno);
  return core::Error();
}

}  // namespace platform

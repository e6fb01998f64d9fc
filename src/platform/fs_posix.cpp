#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/fs.h"
#include "platform/internal/file_handles.h"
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

int Fd(const internal::UniqueHandle& h) { return h.Get(); }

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

  core::Result<std::string> FinalPath(const std::string& path) const override {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (resolved == nullptr) return FsError("realpath", path, errno);
    return std::string(resolved.get());
  }
};

}  // namespace

const FileSystem& LocalFileSystem() {
  static const PosixFileSystem fs;
  return fs;
}

core::Result<PathAttributes> StatPath(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return OsError("stat", path, errno);
  PathAttributes a;
  a.isDir = S_ISDIR(st.st_mode);
  a.size = uint64_t(st.st_size);
  a.mode = uint32_t(st.st_mode & 0777);
  return a;
}

core::Error MakeDirAll(std::string_view path, uint32_t mode) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return core::Error::New("mkdir : no such file or directory");
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return core::Error();
    return OsError("mkdir", p, ENOTDIR);
  }
  // Parents first.
  size_t slash = p.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (core::Error err = MakeDirAll(std::string_view(p).substr(0, slash), mode)) return err;
  }
  if (::mkdir(p.c_str(), mode_t(mode)) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return core::Error();
    return OsError("mkdir", p, err);
  }
  return core::Error();
}

core::Error RemovePath(std::string_view path) {
  const std::string p(path);
  if (std::remove(p.c_str()) != 0) return FsError("remove", p, errno);
  return core::Error();
}

core::Error RenamePath(std::string_view from, std::string_view to) {
  std::string a(from), b(to);
  if (std::rename(a.c_str(), b.c_str()) != 0) {
    return OsError("rename " + a + " " + b, errno);
  }
  return core::Error();
}

core::Error ChmodPath(std::string_view path, uint32_t mode) {
  std::string p(path);
  if (::chmod(p.c_str(), mode_t(mode)) != 0) return OsError("chmod", p, errno);
  return core::Error();
}

core::Result<RawFile> RawFile::Open(std::string_view path, Mode mode, uint32_t perm) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kAppend: flags |= O_WRONLY | O_APPEND; break;
    case Mode::kCreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::kCreateExclusive: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), flags, mode_t(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OsError("open", p, errno);
  return RawFile(std::make_unique<Handle>(fd), std::move(p));
}

core::Error RawFile::Sync() {
  if (!IsOpen()) return core::Error::New("sync " + path_ + ": file already closed");
  if (::fsync(Fd(*h_)) != 0) return OsError("sync", path_, errno);
  return core::Error();
}

core::Error RawFile::Close() {
  if (!IsOpen()) return core::Error();
  if (!internal::CloseNativeHandle(h_->Release()) && errno != EINTR) return OsError("close", path_, errno);
  return core::Error();
}

core::Result<InputFile> InputFile::Open(std::string_view path) {
  std::string p(path);
  // Non-blocking so that a FIFO is refused below instead of waiting for a writer.
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return OsError("open", p, errno);
  auto owner = std::make_unique<Handle>(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return OsError("stat", p, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return core::Error::WithCause("open " + p + ": not a regular file", ErrNotRegular());
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  InputFile f;
  f.h_ = std::move(owner);
  f.path_ = std::move(p);
  f.size_ = st.st_size > 0 ? uint64_t(st.st_size) : 0;
  f.mtimeSec_ = st.st_mtim.tv_sec;
  f.mtimeNsec_ = st.st_mtim.tv_nsec;
  return f;
}

}  // namespace platform

#include "platform/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dirs.h"

namespace platform {
namespace {

core::Error FileError(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  text = std::string(op) + " " + std::string(path) + ": " + text;
  if (err == ENOENT) return core::Error::WithCause(std::move(text), ErrPathNotExist());
  return core::Error::New(std::move(text));
}

}  // namespace

RawFile::~RawFile() {
  if (fd_ >= 0) ::close(fd_);
}

RawFile::RawFile(RawFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

RawFile& RawFile::operator=(RawFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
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
  if (fd < 0) return FileError("open", p, errno);
  return RawFile(fd, std::move(p));
}

core::Error RawFile::Write(std::string_view bytes, size_t* written) {
  size_t done = 0;
  core::Error result;
  if (fd_ < 0) {
    result = core::Error::New("write " + path_ + ": file already closed");
  }
  while (!result && done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = FileError("write", path_, errno);
      break;
    }
    done += size_t(n);
  }
  if (written) *written = done;
  return result;
}

core::Result<size_t> RawFile::Read(char* buf, size_t n) {
  if (fd_ < 0) return core::Error::New("read " + path_ + ": file already closed");
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return size_t(got);
    if (errno != EINTR) return FileError("read", path_, errno);
  }
}

core::Error RawFile::Sync() {
  if (fd_ < 0) return core::Error::New("sync " + path_ + ": file already closed");
  if (::fsync(fd_) != 0) return FileError("sync", path_, errno);
  return core::Error();
}

core::Error RawFile::Close() {
  if (fd_ < 0) return core::Error();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return FileError("close", path_, errno);
  return core::Error();
}

core::Error RenamePath(std::string_view from, std::string_view to) {
  std::string a(from), b(to);
  if (std::rename(a.c_str(), b.c_str()) != 0) {
    std::string text = std::strerror(errno);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
    return core::Error::New("rename " + a + " " + b + ": " + text);
  }
  return core::Error();
}

core::Error ChmodPath(std::string_view path, uint32_t mode) {
  std::string p(path);
  if (::chmod(p.c_str(), mode_t(mode)) != 0) return FileError("chmod", p, errno);
  return core::Error();
}

}  // namespace platform

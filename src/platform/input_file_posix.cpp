#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/fs.h"
#include "platform/internal/input_file_handle.h"
#include "platform/internal/os_error.h"

namespace platform {

using internal::OsError;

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

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_security.h"
#include "platform/fs.h"
#include "platform/internal/os_error.h"

namespace platform {

core::Result<FileSecurity> ReadFileSecurity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return internal::OsError("security of", path, errno);
  FileSecurity out;
  out.ownership = PosixOwnership{uint64_t(st.st_uid), uint64_t(st.st_gid), uint32_t(st.st_mode & 07777)};
  return out;
}

std::vector<std::string> GuardedFolders() {
  if (::geteuid() == 0) return {"/"};
  return {};
}

core::Error MakeGuardedDirAll(const std::string& path) { return MakeDirAll(path, 0700); }

}  // namespace platform

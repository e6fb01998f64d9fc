#include "platform/internal/os_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fs.h"

namespace platform::internal {

core::Error OsError(std::string_view op, const std::string& path, int err) {
  std::string text = std::string(op) + " " + path + ": " + std::strerror(err);
  if (err == ENOENT) return core::Error::WithCause(std::move(text), ErrNotExist());
  if (err == EACCES || err == EPERM) return core::Error::WithCause(std::move(text), ErrPermission());
  return core::Error::New(std::move(text));
}

}  // namespace platform::internal

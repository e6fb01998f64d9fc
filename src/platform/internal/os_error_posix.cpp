#include "platform/internal/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/fs.h"

namespace platform::internal {

std::string OsErrorText(OsCode code) {
  char buf[256];
  // The GNU strerror_r returns its text (maybe not in buf); the XSI one fills buf.
  auto pick = [&](auto rc) -> std::string {
    if constexpr (std::is_same_v<decltype(rc), char*>) {
      return rc ? rc : "";
    } else {
      return rc == 0 ? buf : "unknown error " + std::to_string(code);
    }
  };
  buf[0] = '\0';
  std::string text = pick(strerror_r(int(code), buf, sizeof buf));
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

core::Error OsError(std::string_view what, OsCode code) {
  std::string text = std::string(what) + ": " + OsErrorText(code);
  if (code == ENOENT) return core::Error::WithCause(std::move(text), ErrNotExist());
  if (code == EACCES || code == EPERM) return core::Error::WithCause(std::move(text), ErrPermission());
  return core::Error::New(std::move(text));
}

core::Error OsError(std::string_view op, std::string_view path, OsCode code) {
  return OsError(std::string(op) + " " + std::string(path), code);
}

OsCode LastOsCode() { return errno; }

}  // namespace platform::internal

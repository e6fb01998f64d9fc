#include <windows.h>

#include <memory>
#include <utility>

#include "platform/fs.h"
#include "platform/input_file.h"
#include "platform/internal/input_file_handle.h"
#include "platform/internal/os_error.h"
#include "platform/internal/wide.h"

namespace platform {

using internal::OsError;

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDiff = 116444736000000000LL;

}  // namespace

core::Result<InputFile> InputFile::Open(std::string_view path) {
  std::string p(path);
  auto wide = internal::WidePath(p);
  if (!wide) return OsError("open", p, ERROR_FILE_NOT_FOUND);
  // Shared for reading, writing and deletion, so a log file's writer is never blocked.
  // Backup semantics lets a directory open, to be refused below like any non-file.
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", p, GetLastError());
  auto owner = std::make_unique<Handle>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return core::Error::WithCause("open " + p + ": not a regular file", ErrNotRegular());
  }
  InputFile f;
  f.h_ = std::move(owner);
  f.path_ = std::move(p);
  f.size_ = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  int64_t t = int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
  t -= kEpochDiff;
  int64_t sec = t / 10000000, rem = t % 10000000;
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  f.mtimeSec_ = sec;
  f.mtimeNsec_ = rem * 100;
  return f;
}

}  // namespace platform

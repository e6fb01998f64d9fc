// A regular file opened for reading together with its size and modification time as
// they were when it was opened. Opening never blocks (a FIFO or device is refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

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

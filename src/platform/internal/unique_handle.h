// A scoped OS handle: a file descriptor on POSIX, a HANDLE on Windows. Closed when
// destroyed; movable, not copyable.
#pragma once

#include <cstdint>
#include <utility>

namespace platform::internal {

#if defined(_WIN32)
using NativeHandle = void*;  // HANDLE
inline NativeHandle InvalidNativeHandle() { return reinterpret_cast<void*>(~std::uintptr_t(0)); }
#else
using NativeHandle = int;
inline NativeHandle InvalidNativeHandle() { return -1; }
#endif

// Closes `h`; returns false with the OS error left in errno / GetLastError() on failure.
bool CloseNativeHandle(NativeHandle h);

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(NativeHandle h) : h_(h) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  // A null HANDLE is invalid too (some Windows calls return it on failure).
  bool Valid() const {
#if defined(_WIN32)
    return h_ != InvalidNativeHandle() && h_ != nullptr;
#else
    return h_ >= 0;
#endif
  }
  NativeHandle Get() const { return h_; }
  // Gives up ownership without closing.
  NativeHandle Release() { return std::exchange(h_, InvalidNativeHandle()); }
  // Closes the held handle (if any) and takes `h`.
  void Reset(NativeHandle h = InvalidNativeHandle()) {
    NativeHandle old = std::exchange(h_, h);
    if (old != InvalidNativeHandle()) {
#if defined(_WIN32)
      if (old == nullptr) return;
#else
      if (old < 0) return;
#endif
      CloseNativeHandle(old);
    }
  }

 private:
  NativeHandle h_ = InvalidNativeHandle();
};

}  // namespace platform::internal

// The OS handles the open files of platform/fs.h own, shared by fs.cpp and its per-OS twins.
#pragma once

#include "platform/fs.h"
#include "platform/internal/unique_handle.h"

namespace platform {

struct RawFile::Handle : internal::UniqueHandle {
  using internal::UniqueHandle::UniqueHandle;
};

struct InputFile::Handle : internal::UniqueHandle {
  using internal::UniqueHandle::UniqueHandle;
};

}  // namespace platform

// The OS handle an InputFile owns, shared by its common and per-OS implementation files.
#pragma once

#include "platform/input_file.h"
#include "platform/internal/unique_handle.h"

namespace platform {

struct InputFile::Handle : internal::UniqueHandle {
  using internal::UniqueHandle::UniqueHandle;
};

}  // namespace platform

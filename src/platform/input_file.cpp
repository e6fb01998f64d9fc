#include "platform/input_file.h"

#include <utility>

#include "platform/internal/handle_io.h"
#include "platform/internal/input_file_handle.h"

namespace platform {

InputFile::InputFile() = default;
InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;

core::Result<size_t> InputFile::Read(char* buf, size_t n) {
  return internal::ReadHandle(h_ ? h_->Get() : internal::InvalidNativeHandle(), buf, n, path_);
}

}  // namespace platform

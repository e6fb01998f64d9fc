#include "platform/input_file.h"

#include <utility>

namespace platform {

InputFile::~InputFile() = default;

InputFile::InputFile(InputFile&& other) noexcept
    : h_(std::move(other.h_)),
      path_(std::move(other.path_)),
      size_(other.size_),
      mtimeSec_(other.mtimeSec_),
      mtimeNsec_(other.mtimeNsec_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    h_ = std::move(other.h_);
    path_ = std::move(other.path_);
    size_ = other.size_;
    mtimeSec_ = other.mtimeSec_;
    mtimeNsec_ = other.mtimeNsec_;
  }
  return *this;
}

}  // namespace platform

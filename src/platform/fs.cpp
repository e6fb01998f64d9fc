#include "platform/fs.h"

namespace platform {

const core::Error& ErrNotExist() {
  static const core::Error e = core::Error::New("file does not exist");
  return e;
}
const core::Error& ErrPermission() {
  static const core::Error e = core::Error::New("permission denied");
  return e;
}
const core::Error& ErrNotRegular() {
  static const core::Error e = core::Error::New("not a regular file");
  return e;
}
const core::Error& ErrTooLarge() {
  static const core::Error e = core::Error::New("file too large");
  return e;
}

bool IsNotExistOrPermission(const core::Error& err) { return err.Is(ErrNotExist()) || err.Is(ErrPermission()); }

}  // namespace platform

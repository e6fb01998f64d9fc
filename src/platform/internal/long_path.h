// The extended-length form of Windows paths. Pure text, compiled and tested on every host.
#pragma once

#include <string>
#include <string_view>

namespace platform::internal {

// A Windows path in the extended-length ("verbatim") form the file API takes past MAX_PATH,
// when it needs it: an absolute drive path ("C:\x") or share path ("\\server\share\x")
// of at least 248 UTF-16 units (the folder-creation limit) becomes "\\?\C:\x" or
// "\\?\UNC\server\share\x", slashes turned into backslashes. The API does not resolve
// "." or ".." in that form, so a path holding such an element is returned as given, as is
// a shorter, relative, or already prefixed ("\\?\", "\\.\") path.
std::string ExtendedLengthPath(std::string_view path);

}  // namespace platform::internal

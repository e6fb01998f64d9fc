// UTF-8 <-> UTF-16 conversion at the Windows API boundary, and Windows path helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::internal {

// UTF-16 form of UTF-8 text; the 3-byte form of a surrogate comes back as that unit, any
// other invalid sequence becomes U+FFFD (platform/internal/wtf8.h).
std::wstring Widen(std::string_view utf8);
// UTF-8 form of UTF-16 text; an unpaired surrogate (possible in file names) keeps its
// 3-byte form, so that Widen gives the same name back.
std::string Narrow(std::wstring_view utf16);

// The UTF-16 path for a file API call: nullopt when `path` cannot name a file (empty or
// holding a NUL, which would silently cut the path short). Long absolute drive and share
// paths take the extended-length form (ExtendedLengthPath) so they are not cut at MAX_PATH.
std::optional<std::wstring> WidePath(std::string_view path);

}  // namespace platform::internal

// UTF-8 <-> UTF-16 conversion at the Windows API boundary, and Windows path helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::internal {

// UTF-16 form of UTF-8 text; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The UTF-16 path for a file API call: nullopt when `path` cannot name a file (empty or
// holding a NUL, which would silently cut the path short). Long absolute drive paths
// get the "\\?\" prefix so they are not cut at MAX_PATH.
std::optional<std::wstring> WidePath(std::string_view path);

}  // namespace platform::internal

// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

// ASCII lower-casing (bytes >= 0x80 are left as they are).
std::string ToLower(std::string_view s);
// ASCII upper-casing.
std::string ToUpper(std::string_view s);
// Removes leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// Splits on every occurrence of `sep` (non-empty); "" gives one empty field.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Case-insensitive ASCII equality.
bool EqualFold(std::string_view a, std::string_view b);

// Appends the UTF-8 bytes of the code point `cp` (at most 0x10FFFF): one to four bytes,
// and for a surrogate (0xD800..0xDFFF) the three bytes of its value (the WTF-8 form);
// callers that want strict UTF-8 replace surrogates first.
void AppendUTF8(std::string& out, char32_t cp);

// Unpadded base64url (RFC 4648 section 5) of `data`.
std::string Base64UrlEncode(std::string_view data);
// Decodes base64url text (trailing "=" padding accepted); fails with "illegal base64
// data at input byte N" on a character outside the alphabet or an impossible length.
[[nodiscard]] Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace core

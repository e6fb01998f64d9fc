// The colour stripper in front of the log file: removes ANSI (ECMA-48) escape sequences
// and 8-bit C1 control bytes (0x80-0x9F), keeping line breaks, tabs and other C0 bytes.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "logging/log.h"

namespace logging {

// The bytes with every escape sequence introduced by ESC and every byte 0x80-0x9F
// removed (bytes are not read as UTF-8). A malformed or truncated escape sequence gives
// an error naming its offset. Pure.
[[nodiscard]] core::Result<std::string> StripAnsi(std::string_view bytes);

// A writer that strips each write with StripAnsi and hands the rest to `inner` in one
// call; a malformed sequence fails the write and nothing of it reaches `inner`.
Writer NewAnsiWriter(Writer inner);

}  // namespace logging

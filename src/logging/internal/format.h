// The text of one log record, as the text handler writes it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace logging::internal {

// Formats one record line (with colours, with the final line break): local time, level,
// message, then `fixed` and `attrs` as key=value pairs.
std::string FormatRecord(Level level, std::string_view msg, const std::vector<Attr>& fixed,
                         std::initializer_list<Attr> attrs, bool colours);

}  // namespace logging::internal

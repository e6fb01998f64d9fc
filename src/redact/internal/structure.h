// Layer 1: the structure of the texts the tool reads, and every layer run over it.
// A text is first made readable without moving a byte (non-breaking and other wide
// spaces read as blanks, full-width ":" and "=" as their ASCII forms, a line continued
// with "\", "`" or "^" read as one line); a text with JSON string escapes is read a
// second time decoded. Then: provider formats (layer 2), PEM and OpenSSH private keys,
// JSON Web Tokens, "Bearer" credentials (also on the next line), webhook addresses,
// URLs, PowerShell calls, and line by line: key and value in structured text (YAML
// block scalars included), registry listings, CLI tables ("| Key | value |") and the
// argument rules.
#pragma once

#include <string_view>
#include <vector>

#include "redact/internal/text.h"

namespace redact::internal {

// Appends the spans of every rule over `text`, as offsets in `text`.
void TextSpans(std::string_view text, std::vector<Span>& spans);

}  // namespace redact::internal

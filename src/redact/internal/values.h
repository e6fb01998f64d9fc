// Layer 3: values that look like secrets where secrets sit (the value of a flag, a key
// or a variable, a URL's query value, a quoted word of a command line), scored by length,
// character classes, word-likeness and entropy; and what a report needs intact
// whatever name it stands under (placeholders, booleans, paths, digests, UUIDs,
// versions, host names, images).
#pragma once

#include <string_view>

namespace redact::internal {

// Whether a value under a secret-marking name is kept: empty, a boolean or null, a
// placeholder ("${X}", "${input:x}", "%X%", "$env:X", "<your-token>"), a path or a
// file name of a key or certificate, a URL (its password and secret parameters are
// the URL rules' to take), an ARN, a number of at most three digits.
bool IsKeptValue(std::string_view value);

// Whether a value under a name that marks nothing looks like a secret: 16 to 1024
// bytes of a token alphabet, letters with digits (or both cases), few dictionary-like
// runs, high entropy, and none of the shapes a report needs (hex ids and digests,
// "sha256:"/"sha512-" digests, UUIDs, versions, dotted names, base64 images, placeholders).
bool LooksLikeSecret(std::string_view value);

}  // namespace redact::internal

// Editor and browser extensions: the parsers of the files in which code editors and
// browsers list their installed extensions, and the lookups that read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace scanner {

// Reads an editor's extension list: a JSON array of objects of which only
// identifier.id is taken (keys matched exactly). Returns the non-empty identifiers in
// file order, duplicates kept; null entries are skipped. Fails ("unable to decode
// application/json: ...") on malformed JSON, a top level other than an array (null is
// an empty list), an entry or value of the wrong kind, or nesting deeper than 512
// levels. Pure.
[[nodiscard]] core::Result<std::vector<std::string>> parseIdeExtensions(std::string_view json);

// Reads a browser profile's extension file (a Chromium-family preference file or a
// Firefox add-on list) and returns its identifiers: extensions.install_signature.ids,
// then extensions.microsoft_install_signature.ids, then the id of each addons entry.
// Streams the document: nothing else of it is kept in memory. Fails like
// parseIdeExtensions when the named keys hold the wrong kind of value or the
// document is not a JSON object (null yields nothing). Pure.
[[nodiscard]] core::Result<std::vector<std::string>> parseBrowserExtensions(std::string_view json);

}  // namespace scanner

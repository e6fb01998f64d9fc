// Format readers behind the MCP file parser: JSON built within a budget, YAML and TOML
// converted to JSON. Every reader holds at most
// kMaxDocumentNodes values and texts of at most kMaxJsonTextBytes (JSON) whatever the
// document's size; a document past a limit fails with an error naming it. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace scanner::internal {

// The most values (scalars, lists, objects; a YAML alias counts the values it copies) a
// reader builds from one document. Configuration files hold hundreds.
inline constexpr size_t kMaxDocumentNodes = size_t(1) << 16;
// The longest string or key a JSON document may hold: the parser keeps a copy of the
// one it reads, so a longer one would cost memory out of proportion.
inline constexpr size_t kMaxJsonTextBytes = size_t(1) << 20;

// The text of the error of a document past a budget: "document holds more than N
// values, the limit".
std::string OverBudgetText(std::string_view what, size_t limit);

// Checks and mends JSON text read from a file, keeping its length and line breaks: // and
// /* */ comments and trailing commas before a closing bracket or brace are blanked out,
// and a number too large for a double (1e999) is written as null, so that it costs only
// its field. Writes the mended text to `out` (as long as `text`; it may be `text`'s own
// storage, or null to check only). Returns whether anything needed mending. Fails when
// the nesting is deeper than `maxDepth` or a string holds more than kMaxJsonTextBytes.
[[nodiscard]] core::Result<bool> CleanJSON(std::string_view text, char* out, int maxDepth);

// One part of a JSON document that a reader uses: the object keys leading to it from the
// top ("*": any key or list element); unused elements are empty.
struct JsonPath {
  std::array<std::string_view, 3> keys;
};

// Parses JSON with comments and trailing commas (CleanJSON) and builds only what `keep`
// names: a value on a path of `keep` is built whole, a container on the way to one is
// built with just the members on the way, anything else is read past without being
// built. An empty `keep` builds everything. Fails on malformed JSON ("parse error at line
// 3, column 12: ..."), a fault CleanJSON finds, or more than kMaxDocumentNodes values built.
[[nodiscard]] core::Result<nlohmann::json> ParseBoundedJSON(std::string_view text, std::span<const JsonPath> keep,
                                                            int maxDepth);

// Parses JSON with comments and trailing commas (CleanJSON) and builds only the values
// whose object key `keepKey` accepts, wherever they sit, each whole, with the objects and
// lists on the way to them (those alone, holding nothing else); everything else is read
// past without being built. A document without such a key builds as an empty object (or
// list). Fails as ParseBoundedJSON does.
[[nodiscard]] core::Result<nlohmann::json> ParseKeyedJSON(std::string_view text, bool (*keepKey)(std::string_view key),
                                                          int maxDepth);

// Places `v` in `container` (under `key` in an object, appended to a list) or, with no
// container, as `root`; returns where it went. The builders of the readers use it.
nlohmann::json* PlaceValue(nlohmann::json& root, nlohmann::json* container, const std::string& key,
                           nlohmann::json&& v);

// Parses a YAML document and converts it to JSON: mappings become objects (keys are
// the key scalars' text), sequences arrays, nulls null, every other scalar its text.
// Reads the parser's events without building its node tree. Fails on a syntax error,
// invalid UTF-8, nesting deeper than `maxDepth`, or more than kMaxDocumentNodes values
// (aliases expanded: a few lines of anchors cannot stand for millions of nodes).
[[nodiscard]] core::Result<nlohmann::json> YamlToJSON(std::string_view text, int maxDepth);

// Parses a TOML document and converts it to JSON: tables become objects, arrays lists,
// strings, integers, floats and booleans themselves, dates and times their text. Fails
// on a syntax error, nesting deeper than `maxDepth`, or more than kMaxDocumentNodes
// values, counted before the parser (which builds the whole document) runs. A number too
// large for its type costs only its value, which reads as NaN.
[[nodiscard]] core::Result<nlohmann::json> ReadTomlDocument(std::string_view text, int maxDepth);

// The folders of the top-level table "projects" (one table per folder, keyed by its
// path) whose "trust_level" is "trusted" (any case), in key order. Fails on a
// syntax error, nesting deeper than `maxDepth` or more than kMaxDocumentNodes values.
[[nodiscard]] core::Result<std::vector<std::string>> ReadTomlTrustedProjects(std::string_view text, int maxDepth);

// The message of a JSON parse failure without the excerpt of the input it quotes (the
// input may hold secrets): "parse error at line 3, column 12: syntax error ...".
std::string JsonParseErrorText(std::string_view what);

// True when `text` is well-formed UTF-8.
bool ValidUTF8(std::string_view text);

}  // namespace scanner::internal

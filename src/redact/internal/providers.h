// Layer 2: credential formats as their providers document them (prefix, alphabet,
// length), one table (kProviderFormats in providers.cpp) compiled once into one RE2::Set
// that says which formats occur in a text, and one pattern per format that finds where.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "redact/internal/text.h"

namespace redact::internal {

// One row of the table, for the tests and the README.
struct ProviderFormat {
  std::string_view provider;  // who issues it, and what it is
  std::string_view pattern;   // RE2 syntax, matched over bytes (Latin-1)
  // What may stand before the token: kNotLetter lets a token be glued after a digit or
  // any other byte (invalid UTF-8 included); kNotAlnum keeps short or common prefixes
  // from matching inside a word; kNotDigit is for formats that start with digits.
  enum class Before { kNotLetter, kNotAlnum, kNotDigit } before;
  std::string_view source;  // the provider's documentation of the format
};

// Every row of the table.
std::span<const ProviderFormat> ProviderFormats();

// Appends the spans of every provider format found in `text`. Linear in the size of the
// text for each format that occurs in it.
void ProviderSpans(std::string_view text, std::vector<Span>& spans);

}  // namespace redact::internal

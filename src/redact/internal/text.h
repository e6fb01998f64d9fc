// Byte classes, case-folding comparisons and the spans the layers of the redactor find.
// Every rule reads bytes (any bytes, valid UTF-8 or not) and reports the ranges of its
// input that are replaced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace redact::internal {

inline constexpr size_t npos = std::string_view::npos;

// A range [from, to) of a text that is replaced.
struct Span {
  size_t from;
  size_t to;
};

inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool IsBase64Url(char c) { return IsAlnum(c) || c == '_' || c == '-'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }
inline bool IsNameChar(char c) { return IsAlnum(c) || c == '_' || c == '.' || c == '-'; }
inline char Lower(char c) { return IsUpper(c) ? char(c - 'A' + 'a') : c; }

// Characters that end a URL part: blanks, line ends, quotes, angle brackets, NUL.
inline bool EndsURLPart(char c) {
  return IsBlank(c) || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == '\0';
}

// Comparisons that ignore the case of ASCII letters; `lower` is in lower case.
bool EqualsFold(std::string_view s, std::string_view lower);
bool StartsWithFold(std::string_view s, std::string_view lower);
bool EndsWithFold(std::string_view s, std::string_view lower);
inline bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The end of the run of characters of `cls` that starts at `from`.
template <typename Cls>
size_t RunEnd(std::string_view text, size_t from, Cls cls) {
  while (from < text.size() && cls(text[from])) ++from;
  return from;
}

// `s` without the blanks at either end.
std::string_view TrimBlanks(std::string_view s);

// `s` without one pair of matching quotes around it.
std::string_view Unquote(std::string_view s);

// The spans sorted by start, empty ones dropped, overlapping ones joined.
std::vector<Span> Normalise(std::vector<Span> spans);

}  // namespace redact::internal

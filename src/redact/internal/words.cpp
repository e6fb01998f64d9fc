#include "redact/internal/words.h"

#include <algorithm>

namespace redact::internal {


// The arguments of a text read as a command line. An argument without quotes or
// escapes is a piece of the text itself; any other is gathered into `buf_`, with the
// place of each of its bytes in `at_`. Places are offsets in the whole text being
// redacted: those of the text split, or of the argument it was read from.

bool LooksWindows(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':' && i > 0 && IsAlpha(s[i - 1]) && (i == 1 || !IsAlnum(s[i - 2])) && i + 1 < s.size() &&
        (s[i + 1] == '\\')) {
      return true;
    }
    if (c == '^' && i + 1 < s.size() && s[i + 1] == '"') return true;
    if (c == '\\' && i + 2 < s.size() && s[i + 1] == '\\' && IsAlnum(s[i + 2]) && (i == 0 || IsBlank(s[i - 1]))) {
      return true;  // "\\server\share"
    }
    if (c == '.' && i + 4 <= s.size() && Lower(s[i + 1]) == 'e' && Lower(s[i + 2]) == 'x' && Lower(s[i + 3]) == 'e' &&
        (i + 4 == s.size() || !IsAlnum(s[i + 4]))) {
      return true;
    }
  }
  return false;
}

size_t QuoteFinder::Find(char q, size_t from, bool backslashEscapes) {
  size_t& failedFrom = q == '"' ? noDouble_ : noSingle_;
  if (from >= failedFrom) return npos;
  size_t i = from;
  while (i < s_.size()) {
    if (backslashEscapes && s_[i] == '\\') {
      i += 2;
      continue;
    }
    if (s_[i] == q) return i;
    ++i;
  }
  failedFrom = std::min(failedFrom, from);
  return npos;
}

// Shell words: blanks separate, '…' is literal, "…" takes backslash escapes of
// " \ $ `, a backslash outside quotes escapes the next byte. A quote without its
// closing one is an ordinary byte.
namespace {

void PosixWords(std::string_view s, SplitText& out) {
  QuoteFinder quotes(s);
  size_t i = 0;
  while (i < s.size()) {
    if (IsBlank(s[i])) {
      ++i;
      continue;
    }
    const size_t b = i;
    const size_t e = RunEnd(s, b, [](char c) { return !IsBlank(c) && !IsQuote(c) && c != '\\'; });
    if (e >= s.size() || IsBlank(s[e])) {
      out.AddPlain(b, e);
      i = e;
      continue;
    }
    out.Begin();
    while (i < s.size() && !IsBlank(s[i])) {
      const char c = s[i];
      if (IsQuote(c)) {
        const size_t close = quotes.Find(c, i + 1, c == '"');
        if (close != npos) {
          for (size_t k = i + 1; k < close; ++k) {
            if (c == '"' && s[k] == '\\' && k + 1 < close &&
                (s[k + 1] == '"' || s[k + 1] == '\\' || s[k + 1] == '$' || s[k + 1] == '`')) {
              ++k;
            }
            out.Push(s[k], k);
          }
          i = close + 1;
          continue;
        }
      } else if (c == '\\' && i + 1 < s.size()) {
        out.Push(s[i + 1], i + 1);
        i += 2;
        continue;
      }
      out.Push(c, i);
      ++i;
    }
  }
}

// Windows command-line words, as CommandLineToArgvW splits them, after cmd's "^"
// escapes are taken away: blanks outside quotes separate; 2n backslashes before a
// quote give n backslashes and the quote opens or closes; 2n+1 give n and a literal
// quote; "" inside quotes is a literal quote; other backslashes are literal.
void WindowsWords(std::string_view s, SplitText& out) {
  const bool carets = s.find('^') != npos;
  std::string plain;  // the text without cmd's carets, and where each byte came from
  std::vector<size_t> from;
  if (carets) {
    plain.reserve(s.size());
    from.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '^' && i + 1 < s.size()) ++i;
      plain.push_back(s[i]);
      from.push_back(i);
    }
  }
  const std::string_view t = carets ? std::string_view(plain) : s;
  auto push = [&](char c, size_t k) { out.Push(c, carets ? from[k] : k); };
  size_t i = 0;
  while (i < t.size()) {
    if (IsBlank(t[i])) {
      ++i;
      continue;
    }
    const size_t b = i;
    const size_t e = RunEnd(t, b, [](char c) { return !IsBlank(c) && c != '"'; });
    if (!carets && (e >= t.size() || IsBlank(t[e]))) {
      out.AddPlain(b, e);
      i = e;
      continue;
    }
    out.Begin();
    bool quoted = false;
    while (i < t.size() && (quoted || !IsBlank(t[i]))) {
      if (t[i] == '\\') {
        const size_t be = RunEnd(t, i, [](char c) { return c == '\\'; });
        if (be < t.size() && t[be] == '"') {
          const size_t n = be - i;
          for (size_t k = 0; k < n / 2; ++k) push('\\', i + 2 * k + 1);
          if (n % 2 == 1) {
            push('"', be);
            i = be + 1;
            continue;
          }
          i = be;  // the quote below
        } else {
          for (size_t k = i; k < be; ++k) push('\\', k);
          i = be;
          continue;
        }
      }
      if (t[i] == '"') {
        if (quoted && i + 1 < t.size() && t[i + 1] == '"') {
          push('"', i + 1);
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      push(t[i], i);
      ++i;
    }
  }
}

}  // namespace

void SplitWords(std::string_view s, SplitText& out) {
  if (LooksWindows(s)) {
    WindowsWords(s, out);
  } else {
    PosixWords(s, out);
  }
}
}  // namespace redact::internal

#include "core/redact.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

namespace core {
namespace {

constexpr size_t npos = std::string_view::npos;

// A range [from, to) of a text that is replaced by kRedacted.
struct Span {
  size_t from;
  size_t to;
};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsBase64Url(char c) { return IsAlnum(c) || c == '_' || c == '-'; }
bool IsAlnumUnderscore(char c) { return IsAlnum(c) || c == '_'; }
bool IsAlnumDash(char c) { return IsAlnum(c) || c == '-'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Characters that end a URL part: blanks, line ends, quotes, angle brackets, NUL.
bool EndsURLPart(char c) {
  return IsBlank(c) || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == '\0';
}

bool ContainsFold(std::string_view lowerHaystack, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles) {
    if (lowerHaystack.find(n) != npos) return true;
  }
  return false;
}

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// A variable or parameter name: letters, digits, '_', '.', '-'.
bool IsVarName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsAlnum(c) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

// "--" and a letter: the start of the next long flag, never taken as a value.
bool IsLongFlag(std::string_view w) {
  return w.size() > 2 && w[0] == '-' && w[1] == '-' && ((w[2] >= 'a' && w[2] <= 'z') || (w[2] >= 'A' && w[2] <= 'Z'));
}

// A word of free text that names a secret strongly enough for the next word to be
// taken as its value ("password hunter2", a desktop setting "authentication-password
// 'x'"); not a path, a flag or an assignment.
bool IsSecretWord(std::string_view w) {
  if (w.empty() || w[0] == '-') return false;
  for (char c : w) {
    if (c == '/' || c == '\\' || c == '=') return false;
  }
  return ContainsFold(LowerCopy(w), {"password", "passwd", "secret", "token", "credential"});
}

// An authorization scheme word that comes before the credential of a header value.
bool IsAuthScheme(std::string_view w) {
  const std::string l = LowerCopy(w);
  return l == "bearer" || l == "basic" || l == "token" || l == "digest" || l == "bot" || l == "negotiate";
}

// `text` with every span replaced; spans are sorted and disjoint.
std::string Apply(std::string_view text, const std::vector<Span>& spans) {
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + spans.size() * kRedacted.size());
  size_t at = 0;
  for (const Span& s : spans) {
    out.append(text.substr(at, s.from - at));
    out.append(kRedacted);
    at = s.to;
  }
  out.append(text.substr(at));
  return out;
}

// ---- Credential formats ---------------------------------------------------------

// The start of each format, bounded in length so that every search ends within a few
// dozen bytes after the earliest candidate; the code below finds where each ends.
const RE2& FormatHeads() {
  static const RE2 re(
      "((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30})"                   // 1 GitHub token
      "|(github_pat_[A-Za-z0-9_]{30})"                              // 2 GitHub fine-grained token
      "|(sk-[A-Za-z0-9_-]{20})"                                     // 3 "sk-" API key
      "|(xox[abprs]-[A-Za-z0-9-]{10})"                              // 4 Slack token
      "|((?:AKIA|ASIA)[A-Z0-9]{16})"                                // 5 AWS access key id
      "|(AIza[A-Za-z0-9_-]{35})"                                    // 6 Google API key
      "|(eyJ[A-Za-z0-9_-])"                                         // 7 JSON Web Token
      "|((?i:bearer)[ \\t]+)"                                       // 8 bearer credential
      "|(-----BEGIN[ A-Z0-9]{0,40}PRIVATE KEY(?: BLOCK)?-----)");  // 9 PEM private key
  return re;
}

constexpr int kFormatGroups = 9;

// The end of the run of characters of `cls` that starts at `from`.
template <typename Cls>
size_t RunEnd(std::string_view text, size_t from, Cls cls) {
  while (from < text.size() && cls(text[from])) ++from;
  return from;
}

// The end of the base64url run at `from`, remembering the last run measured so that
// the many candidates inside one long run cost one measurement.
struct RunCache {
  size_t start = npos;
  size_t end = 0;
  size_t Get(std::string_view text, size_t from) {
    if (start != npos && from >= start && from <= end) return end;
    start = from;
    end = RunEnd(text, from, IsBase64Url);
    return end;
  }
};

std::vector<Span> FormatSpans(std::string_view text) {
  std::vector<Span> spans;
  const RE2& re = FormatHeads();
  const re2::StringPiece input(text.data(), text.size());
  std::array<re2::StringPiece, kFormatGroups + 1> g;
  RunCache header, payload;
  size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, g.data(), int(g.size()))) {
    const size_t start = size_t(g[0].data() - text.data());
    const size_t headEnd = start + g[0].size();
    int which = 0;
    for (int i = 1; i <= kFormatGroups; ++i) {
      if (g[i].data() != nullptr) {
        which = i;
        break;
      }
    }
    auto token = [&](auto cls) {
      if (start > 0 && IsAlnum(text[start - 1])) {  // inside a longer word
        pos = start + 1;
        return;
      }
      const size_t end = RunEnd(text, headEnd, cls);
      spans.push_back({start, end});
      pos = end;
    };
    switch (which) {
      case 1: token(IsAlnum); break;
      case 2: token(IsAlnumUnderscore); break;
      case 3: token(IsBase64Url); break;
      case 4: token(IsAlnumDash); break;
      case 5: token(IsUpperOrDigit); break;
      case 6: token(IsBase64Url); break;
      case 7: {
        // header "." payload "." signature, the first two JSON objects ("eyJ").
        const size_t e1 = header.Get(text, start);
        if (e1 >= text.size() || text[e1] != '.' || text.substr(e1 + 1, 3) != "eyJ") {
          pos = start + 1;
          break;
        }
        const size_t e2 = payload.Get(text, e1 + 1);
        if (e2 >= text.size() || text[e2] != '.') {
          pos = start + 1;
          break;
        }
        const size_t e3 = RunEnd(text, e2 + 1, IsBase64Url);
        spans.push_back({start, e3});
        pos = e3;
        break;
      }
      case 8: {
        size_t end = headEnd;
        while (end < text.size() && !IsBlank(text[end]) && text[end] != '\n' && !IsQuote(text[end]) &&
               text[end] != '`' && text[end] != ',' && text[end] != ';' && text[end] != '\\') {
          ++end;
        }
        if (end > headEnd) spans.push_back({headEnd, end});
        pos = end;
        break;
      }
      case 9: {
        // The body up to the closing line; without one, everything to the end.
        const size_t close = text.find("-----END", headEnd);
        const size_t end = close == npos ? text.size() : close;
        if (end > headEnd) spans.push_back({headEnd, end});
        pos = close == npos ? text.size() : close + 8;
        break;
      }
      default: pos = text.size(); break;
    }
  }
  return spans;
}

// ---- URLs ----------------------------------------------------------------------

std::vector<Span> URLSpans(std::string_view text) {
  std::vector<Span> spans;
  // The password of "scheme://user:PASSWORD@host".
  size_t p = 0;
  while ((p = text.find("://", p)) != npos) {
    const size_t a = p + 3;
    size_t e = a, at = npos;
    while (e < text.size() && !EndsURLPart(text[e]) && text[e] != '/' && text[e] != '?' && text[e] != '#' &&
           text[e] != '\\') {
      if (text[e] == '@') at = e;
      ++e;
    }
    if (at != npos) {
      const size_t colon = text.substr(a, at - a).find(':');
      if (colon != npos && a + colon + 1 < at) spans.push_back({a + colon + 1, at});
    }
    p = e;
  }
  // The value of "?name=VALUE" / "&name=VALUE" with a secret-marking name.
  auto endsName = [](char c) {
    return EndsURLPart(c) || c == '=' || c == '&' || c == '?' || c == '#' || c == ';';
  };
  auto endsValue = [](char c) { return EndsURLPart(c) || c == '&' || c == '#' || c == ';'; };
  size_t q = 0;
  while (q < text.size()) {
    if (text[q] != '?' && text[q] != '&') {
      ++q;
      continue;
    }
    const size_t n = q + 1;
    const size_t ne = RunEnd(text, n, [&](char c) { return !endsName(c); });
    if (ne < text.size() && text[ne] == '=' && ne > n && IsSecretName(text.substr(n, ne - n))) {
      const size_t ve = RunEnd(text, ne + 1, [&](char c) { return !endsValue(c); });
      if (ve > ne + 1) spans.push_back({ne + 1, ve});
      q = ve;
    } else {
      q = std::max(ne, q + 1);
    }
  }
  std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.from < y.from; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.from <= merged.back().to) {
      merged.back().to = std::max(merged.back().to, s.to);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

// ---- Argument rules --------------------------------------------------------------

// The argument rules over a sequence of words. `m` knows where the words are and how
// a value runs: m.Word(i), m.Value(i, offset) redacts the value that starts at
// `offset` of word i and gives the last word it took, m.Header(i, offset, &last)
// redacts a header's value and says whether the value is still to come in the next
// word ("Authorization:" alone).
template <typename Words>
void ApplyArgumentRules(Words& m, size_t count, bool freeText) {
  enum class Pending { kNone, kValue, kEnv, kHeader, kHeaderValue };
  Pending pending = Pending::kNone;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view w = m.Word(i);
    if (pending != Pending::kNone) {
      const Pending p = pending;
      pending = Pending::kNone;
      if (!IsLongFlag(w)) {
        switch (p) {
          case Pending::kValue: i = m.Value(i, 0); continue;
          case Pending::kHeaderValue: {
            const bool scheme = IsAuthScheme(w);
            i = m.Value(i, 0);
            if (scheme) pending = Pending::kHeaderValue;
            continue;
          }
          case Pending::kEnv: {
            const size_t eq = w.find('=');
            if (eq != npos) i = m.Value(i, eq + 1);
            continue;
          }
          case Pending::kHeader:
            if (m.Header(i, 0, &i)) pending = Pending::kHeaderValue;
            continue;
          case Pending::kNone: break;
        }
      }
    }
    if (w.size() > 1 && w[0] == '-') {
      const size_t eq = w.find('=');
      const std::string_view flag = w.substr(0, eq);
      if (flag == "-e" || flag == "--env") {
        if (eq == npos) {
          pending = Pending::kEnv;
        } else if (const size_t eq2 = w.find('=', eq + 1); eq2 != npos) {
          i = m.Value(i, eq2 + 1);
        }
        continue;
      }
      if (flag == "-H" || flag == "--header") {
        if (eq == npos) {
          pending = Pending::kHeader;
        } else if (m.Header(i, eq + 1, &i)) {
          pending = Pending::kHeaderValue;
        }
        continue;
      }
      if (IsSecretName(flag)) {
        if (eq == npos) {
          pending = Pending::kValue;
        } else {
          i = m.Value(i, eq + 1);
        }
        continue;
      }
      if (eq != npos) {  // "--set=db.password=VALUE"
        const size_t eq2 = w.find('=', eq + 1);
        if (eq2 != npos) {
          const std::string_view name = w.substr(eq + 1, eq2 - eq - 1);
          if (IsVarName(name) && IsSecretName(name)) i = m.Value(i, eq2 + 1);
        }
      }
      continue;
    }
    const size_t eq = w.find('=');
    if (eq != npos) {
      const std::string_view name = w.substr(0, eq);
      if (IsVarName(name) && IsSecretName(name)) i = m.Value(i, eq + 1);
      continue;
    }
    if (!freeText) continue;
    if (w.size() > 1 && w.back() == ':' && IsSecretName(w.substr(0, w.size() - 1))) {
      pending = Pending::kHeaderValue;
    } else if (IsSecretWord(w)) {
      pending = Pending::kValue;
    }
  }
}

// The words of one line of free text: runs of non-blank bytes. A value that opens
// with a quote runs to the matching quote of the line, over blanks.
class LineWords {
 public:
  LineWords(std::string_view line, size_t base, std::vector<Span>& spans) : line_(line), base_(base), spans_(spans) {
    size_t i = 0;
    while (i < line.size()) {
      if (IsBlank(line[i])) {
        ++i;
        continue;
      }
      const size_t b = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      words_.push_back({b, i});
    }
  }
  size_t Count() const { return words_.size(); }
  std::string_view Word(size_t i) const { return line_.substr(words_[i].from, words_[i].to - words_[i].from); }

  size_t Value(size_t i, size_t offset) {
    const size_t p = words_[i].from + offset;
    if (p >= words_[i].to) return i;
    if (IsQuote(line_[p])) {
      const size_t close = FindQuote(line_[p], p + 1);
      if (close != npos) {
        Add(p + 1, close);
        return WordAt(i, close);
      }
    }
    // Quotes that close the word ("sh -c 'app --token VALUE'") stay.
    size_t end = words_[i].to;
    while (end > p && IsQuote(line_[end - 1])) --end;
    Add(p, end);
    return i;
  }

  bool Header(size_t i, size_t offset, size_t* last) {
    *last = i;
    size_t p = words_[i].from + offset;
    size_t end = words_[i].to;
    if (p >= end) return false;
    if (IsQuote(line_[p])) {
      const size_t close = FindQuote(line_[p], p + 1);
      if (close != npos) {
        *last = WordAt(i, close);
        ++p;
        end = close;
      }
    }
    const size_t colon = line_.substr(p, end - p).find(':');
    if (colon == npos) {
      Add(p, end);
      return false;
    }
    size_t v = p + colon + 1;
    while (v < end && IsBlank(line_[v])) ++v;
    if (v < end) {
      Add(v, end);
      return false;
    }
    return *last == i && end == words_[i].to;  // "Name:" ends the word: the value follows
  }

 private:
  void Add(size_t from, size_t to) {
    if (from < to) spans_.push_back({base_ + from, base_ + to});
  }
  // The word holding position `pos` (at or after word i).
  size_t WordAt(size_t i, size_t pos) const {
    while (i + 1 < words_.size() && words_[i + 1].from <= pos) ++i;
    return i;
  }
  // The next `q` at or after `from`; a failed search is remembered, so that many
  // unmatched quotes cost one scan.
  size_t FindQuote(char q, size_t from) {
    size_t& failedFrom = q == '"' ? noDouble_ : noSingle_;
    if (from >= failedFrom) return npos;
    const size_t at = line_.find(q, from);
    if (at == npos) failedFrom = std::min(failedFrom, from);
    return at;
  }

  std::string_view line_;
  size_t base_;
  std::vector<Span>& spans_;
  std::vector<Span> words_;
  size_t noDouble_ = npos;
  size_t noSingle_ = npos;
};

std::string WordRules(std::string_view text) {
  std::vector<Span> spans;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == npos) end = text.size();
    LineWords words(text.substr(start, end - start), start, spans);
    ApplyArgumentRules(words, words.Count(), true);
    start = end + 1;
  }
  return Apply(text, spans);
}

// The elements of an argument list as words: a value is the rest of its element (a
// pair of quotes around it stays).
class ArgWords {
 public:
  explicit ArgWords(const std::vector<std::string>& args) : args_(args), spans_(args.size()) {}
  std::string_view Word(size_t i) const { return args_[i]; }

  size_t Value(size_t i, size_t offset) {
    auto [from, to] = Unquoted(args_[i], offset, args_[i].size());
    Add(i, from, to);
    return i;
  }

  bool Header(size_t i, size_t offset, size_t* last) {
    *last = i;
    const std::string_view a = args_[i];
    auto [from, to] = Unquoted(a, offset, a.size());
    const size_t colon = a.substr(from, to - from).find(':');
    if (colon == npos) {
      Add(i, from, to);
      return false;
    }
    size_t v = from + colon + 1;
    while (v < to && IsBlank(a[v])) ++v;
    if (v < to) {
      Add(i, v, to);
      return false;
    }
    return to == a.size();
  }

  std::vector<std::string> Result() const {
    std::vector<std::string> out;
    out.reserve(args_.size());
    for (size_t i = 0; i < args_.size(); ++i) out.push_back(Apply(args_[i], spans_[i]));
    return out;
  }

 private:
  static std::pair<size_t, size_t> Unquoted(std::string_view a, size_t from, size_t to) {
    if (to - from >= 2 && IsQuote(a[from]) && a[to - 1] == a[from]) return {from + 1, to - 1};
    return {from, to};
  }
  void Add(size_t i, size_t from, size_t to) {
    if (from < to) spans_[i].push_back({from, to});
  }

  const std::vector<std::string>& args_;
  std::vector<std::vector<Span>> spans_;
};

// Formats and URLs: the rules that hold anywhere in a text.
std::string RedactAnywhere(std::string_view text) {
  const std::string formats = Apply(text, FormatSpans(text));
  return Apply(formats, URLSpans(formats));
}

}  // namespace

bool IsSecretName(std::string_view name) {
  return ContainsFold(LowerCopy(name), {"token", "secret", "password", "passwd", "pwd", "key", "auth", "credential",
                                        "bearer", "session", "cookie", "signature"});
}

std::string RedactText(std::string_view text) { return WordRules(RedactAnywhere(text)); }

std::vector<std::string> RedactArgs(const std::vector<std::string>& args) {
  std::vector<std::string> anywhere;
  anywhere.reserve(args.size());
  for (const std::string& a : args) anywhere.push_back(RedactAnywhere(a));
  ArgWords words(anywhere);
  ApplyArgumentRules(words, anywhere.size(), false);
  std::vector<std::string> out = words.Result();
  for (std::string& a : out) a = WordRules(a);
  return out;
}

std::map<std::string, std::string> RedactEnv(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : env) out.emplace(name, std::string(kRedacted));
  return out;
}

}  // namespace core

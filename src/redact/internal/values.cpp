#include "redact/internal/values.h"

#include <array>
#include <cmath>

#include "redact/internal/names.h"
#include "redact/internal/text.h"

namespace redact::internal {
namespace {

// Values that stand for "nothing here" or a switch.
constexpr std::string_view kKeptWords[] = {"true", "false", "yes", "no", "on", "off", "null", "none", "nil",
                                           "undefined", "enabled", "disabled", "required", "optional", "auto",
                                           "prompt", "stdin", "-", "*"};

// File name endings of keys, certificates and the files that hold secrets: the file's
// name is where a secret is kept, not the secret.
constexpr std::string_view kKeptFileEndings[] = {
    ".key", ".pem", ".crt", ".cer", ".der", ".p12", ".pfx", ".jks", ".json", ".txt", ".env", ".conf", ".cfg",
    ".yaml", ".yml", ".toml", ".ini", ".kdbx", ".gpg", ".asc", ".pub", ".keystore", ".truststore", ".p8", ".ppk"};

// Starts of base64 text that is an image (PNG, JPEG, GIF, SVG, WebP, ICO), as manifests
// carry icons.
constexpr std::string_view kImageBase64Starts[] = {"iVBORw0KGgo", "/9j/", "R0lGOD", "PHN2Zy", "PD94bWwg", "UklGR",
                                                   "AAABAA"};

// Digest prefixes: what follows is a digest, not a secret.
constexpr std::string_view kDigestPrefixes[] = {"sha1:", "sha256:", "sha384:", "sha512:", "md5:", "sha1-",
                                                "sha256-", "sha384-", "sha512-", "blake2b:", "git:"};

constexpr size_t kMinSecretLength = 16;
constexpr size_t kMaxSecretLength = 1024;

template <size_t N>
bool InFold(const std::string_view (&table)[N], std::string_view w) {
  for (std::string_view t : table) {
    if (EqualsFold(w, t)) return true;
  }
  return false;
}

bool IsVarNameChars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsAlnum(c) && c != '_' && c != '.' && c != '-' && c != ':') return false;
  }
  return true;
}

// "${X}", "${input:x}", "$(cmd)", "{{ x }}", "%X%", "$X", "$env:X", "<your token>",
// "****", "xxxx", "...".
bool IsPlaceholder(std::string_view v) {
  if (v.size() >= 3 && StartsWith(v, "${") && v.back() == '}') return true;
  if (v.size() >= 3 && StartsWith(v, "$(") && v.back() == ')') return true;
  if (v.size() >= 4 && StartsWith(v, "{{") && v.substr(v.size() - 2) == "}}") return true;
  if (v.size() >= 3 && v.front() == '%' && v.back() == '%' && IsVarNameChars(v.substr(1, v.size() - 2))) return true;
  if (v.size() >= 2 && v.front() == '$' && IsVarNameChars(v.substr(1)) && (IsAlpha(v[1]) || v[1] == '_')) return true;
  if (v.size() >= 3 && v.front() == '<' && v.back() == '>') return true;
  if (v.size() >= 3 && v.front() == '[' && v.back() == ']' && v.find_first_of("\"'") == npos) return true;
  bool same = v.size() >= 3;
  for (char c : v) same = same && (c == '*' || c == '.' || c == 'x' || c == 'X' || c == '#' || c == '?');
  return same;
}

bool IsNumber(std::string_view v) {
  size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
  if (i >= v.size()) return false;
  bool digit = false;
  for (; i < v.size(); ++i) {
    if (IsDigit(v[i])) {
      digit = true;
    } else if (v[i] != '.' && v[i] != '_' && v[i] != ',') {
      return false;
    }
  }
  return digit;
}

// A path: rooted ("/x", "./x", "../x", "~/x", "C:\x", "\\srv\x", "%APPDATA%\x",
// "$HOME/x") and made of path characters.
bool IsPath(std::string_view v) {
  size_t rest = npos;
  if (StartsWith(v, "/") || StartsWith(v, "\\\\")) rest = 1;
  else if (StartsWith(v, "./") || StartsWith(v, ".\\") || StartsWith(v, "~/") || StartsWith(v, "~\\")) rest = 2;
  else if (StartsWith(v, "../") || StartsWith(v, "..\\")) rest = 3;
  else if (v.size() >= 3 && IsAlpha(v[0]) && v[1] == ':' && (v[2] == '\\' || v[2] == '/')) rest = 3;
  else if (v.size() >= 2 && (v[0] == '%' || v[0] == '$')) {
    const size_t sep = v.find_first_of("/\\");
    if (sep != npos && sep > 1 && IsPlaceholder(v.substr(0, sep))) rest = sep + 1;
  }
  if (rest == npos) return false;
  for (size_t i = rest; i < v.size(); ++i) {
    const char c = v[i];
    if (!IsAlnum(c) && c != '/' && c != '\\' && c != '.' && c != '_' && c != '-' && c != ' ' && c != '~' &&
        c != '@' && c != '+' && c != ':' && c != '%' && c != '$' && c != '{' && c != '}' && c != '(' && c != ')' &&
        static_cast<unsigned char>(c) < 0x80) {
      return false;
    }
  }
  return true;
}

// A file name of the kind that holds a secret ("server.key", "creds.json").
bool IsSecretFileName(std::string_view v) {
  for (std::string_view e : kKeptFileEndings) {
    if (v.size() > e.size() && EndsWithFold(v, e)) {
      for (char c : v.substr(0, v.size() - e.size())) {
        if (!IsNameChar(c)) return false;
      }
      return true;
    }
  }
  return false;
}

bool IsURL(std::string_view v) {
  const size_t p = v.find("://");
  if (p == npos || p == 0) return false;
  for (char c : v.substr(0, p)) {
    if (!IsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsHexOrUUID(std::string_view v) {
  if (StartsWith(v, "0x") || StartsWith(v, "0X")) v.remove_prefix(2);
  if (v.empty()) return false;
  for (char c : v) {
    if (!IsHex(c) && c != '-') return false;
  }
  return true;
}

// Letters, digits and the characters of base64, base64url and URL encoding.
bool IsTokenChar(char c) {
  return IsAlnum(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-' || c == '.' || c == '~' || c == '%';
}

// The share of a value's bytes that sit in dictionary-like runs: a capitalised or
// lower-case run of four letters or more ("Service", "name"), or an upper-case run of
// four or more standing between separators ("SERVICE" in "MY_SERVICE_2").
double WordShare(std::string_view v) {
  size_t inWords = 0;
  size_t i = 0;
  while (i < v.size()) {
    if (!IsAlpha(v[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    if (IsUpper(v[i])) {
      e = RunEnd(v, i, IsUpper);
      if (e < v.size() && IsLower(v[e])) {
        if (e - i == 1) {
          e = RunEnd(v, e, IsLower);
        } else {
          --e;  // "ABCdef": "AB" then "Cdef"
          const bool bounded = i == 0 || !IsAlnum(v[i - 1]);
          if (bounded && e - i >= 4) inWords += e - i;
          i = e;
          continue;
        }
      } else {
        const bool bounded = (i == 0 || !IsAlnum(v[i - 1])) && (e == v.size() || !IsAlnum(v[e]));
        if (bounded && e - i >= 4) inWords += e - i;
        i = e;
        continue;
      }
    } else {
      e = RunEnd(v, i, IsLower);
    }
    if (e - i >= 4) inWords += e - i;
    i = e;
  }
  return double(inWords) / double(v.size());
}

// Shannon entropy in bits per byte.
double Entropy(std::string_view v) {
  std::array<unsigned, 256> counts{};
  for (char c : v) ++counts[static_cast<unsigned char>(c)];
  double h = 0;
  const double n = double(v.size());
  for (unsigned k : counts) {
    if (k == 0) continue;
    const double p = k / n;
    h -= p * std::log2(p);
  }
  return h;
}

// Scores one run of token characters (a whole value, or a part of a dotted one).
bool ScoresAsSecret(std::string_view v) {
  if (v.size() < kMinSecretLength || v.size() > kMaxSecretLength) return false;
  size_t upper = 0, lower = 0, digit = 0;
  for (char c : v) {
    if (!IsTokenChar(c)) return false;
    upper += IsUpper(c);
    lower += IsLower(c);
    digit += IsDigit(c);
  }
  if (upper + lower == 0) return false;
  if (IsHexOrUUID(v)) return false;
  const bool mixed = digit > 0 || (upper > 0 && lower > 0 && v.size() >= 20);
  if (!mixed) return false;
  if (WordShare(v) >= 0.5) return false;
  return Entropy(v) >= 3.0;
}

}  // namespace

bool IsKeptValue(std::string_view value) {
  std::string_view v = Unquote(TrimBlanks(value));
  // "Bearer ${input:token}": a scheme before a placeholder
  if (const size_t blank = v.find(' '); blank != npos && IsAuthScheme(v.substr(0, blank))) {
    v = TrimBlanks(v.substr(blank + 1));
    return IsPlaceholder(v);
  }
  if (v.empty() || InFold(kKeptWords, v) || IsPlaceholder(v) || IsPath(v) || IsSecretFileName(v) || IsURL(v)) {
    return true;
  }
  if (StartsWith(v, "arn:")) return true;
  return v.size() <= 3 && IsNumber(v);
}

bool LooksLikeSecret(std::string_view value) {
  const std::string_view v = Unquote(TrimBlanks(value));
  if (v.size() < kMinSecretLength || v.size() > kMaxSecretLength || v[0] == '-') return false;  // a flag ("--max-old-space-size=4096")
  const size_t eq = v.find('=');
  if (eq != npos && v.find_first_not_of('=', eq) != npos) return false;  // NAME=VALUE, not base64 padding
  if (InFold(kKeptWords, v) || IsPlaceholder(v) || IsPath(v) || IsURL(v) || IsNumber(v) || StartsWith(v, "data:") ||
      StartsWith(v, "arn:")) {
    return false;
  }
  for (std::string_view p : kDigestPrefixes) {
    if (StartsWith(v, p)) return false;
  }
  for (std::string_view p : kImageBase64Starts) {
    if (StartsWith(v, p)) return false;
  }
  // A dotted value (a host, a package, a version, a file name) is a secret only when one
  // of its parts is.
  if (v.find('.') != npos) {
    size_t start = 0;
    while (start <= v.size()) {
      size_t end = v.find('.', start);
      if (end == npos) end = v.size();
      if (ScoresAsSecret(v.substr(start, end - start))) return true;
      start = end + 1;
    }
    return false;
  }
  return ScoresAsSecret(v);
}

}  // namespace redact::internal

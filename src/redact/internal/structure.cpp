#include "redact/internal/structure.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/strings.h"
#include "redact/internal/arguments.h"
#include "redact/internal/names.h"
#include "redact/internal/providers.h"
#include "redact/internal/values.h"
#include "redact/internal/words.h"

namespace redact::internal {
namespace {

// ---- Reading a text without moving a byte -------------------------------------------

// Wide spaces and full-width separators, each replaced by bytes of the same length.
struct Respelling {
  std::string_view from;
  std::string_view to;
};
constexpr Respelling kRespellings[] = {
    {"\xC2\xA0", "  "},          // no-break space
    {"\xE2\x80\x80", "   "}, {"\xE2\x80\x81", "   "}, {"\xE2\x80\x82", "   "}, {"\xE2\x80\x83", "   "},
    {"\xE2\x80\x84", "   "}, {"\xE2\x80\x85", "   "}, {"\xE2\x80\x86", "   "}, {"\xE2\x80\x87", "   "},
    {"\xE2\x80\x88", "   "}, {"\xE2\x80\x89", "   "}, {"\xE2\x80\x8A", "   "},  // en quad .. hair space
    {"\xE2\x80\xAF", "   "},  // narrow no-break space
    {"\xE2\x81\x9F", "   "},  // medium mathematical space
    {"\xE3\x80\x80", "   "},  // ideographic space
    {"\xEF\xBC\x9A", ":  "},  // full-width colon
    {"\xEF\xBC\x9D", "=  "},  // full-width equals sign
};

// A line continued on the next: shell "\", PowerShell "`", cmd "^" as the last byte of
// the line, after a blank.
bool ContinuesLine(std::string_view text, size_t newline) {
  size_t k = newline;
  if (k > 0 && text[k - 1] == '\r') --k;
  if (k < 2) return false;
  const char c = text[k - 1];
  return (c == '\\' || c == '`' || c == '^') && IsBlank(text[k - 2]);
}

// `text` respelled (see kRespellings) and with its continued lines joined, every byte
// where it was; empty when nothing changes.
std::string Respelled(std::string_view text) {
  std::string out;
  auto copy = [&] {
    if (out.empty()) out.assign(text);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      if (ContinuesLine(text, i)) {
        copy();
        size_t k = i;
        if (k > 0 && text[k - 1] == '\r') out[--k] = ' ';
        out[k - 1] = ' ';
        out[i] = ' ';
      }
      continue;
    }
    if (b != 0xC2 && b != 0xE2 && b != 0xE3 && b != 0xEF) continue;
    for (const Respelling& r : kRespellings) {
      if (text.substr(i, r.from.size()) == r.from) {
        copy();
        out.replace(i, r.to.size(), r.to);
        i += r.from.size() - 1;
        break;
      }
    }
  }
  return out;
}

// A text with its JSON string escapes decoded ("{\"token\":\"v\"}", "\u0041",
// "line\nnext"), and where each byte came from.
struct Decoded {
  std::string text;
  std::vector<size_t> from;  // one more than text's bytes: the end
};

// Whether a text holds JSON string escapes: an escaped quote or control character, or
// "\n" in a text that has JSON's "key": shape (a Windows path has "\n" too).
bool HasJSONEscapes(std::string_view text) {
  return text.find("\\\"") != npos || text.find("\\u00") != npos ||
         (text.find("\\n") != npos && (text.find("\":\"") != npos || text.find("\": ") != npos));
}

Decoded DecodeJSONEscapes(std::string_view text) {
  Decoded d;
  d.text.reserve(text.size());
  d.from.reserve(text.size() + 1);
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    if (text[i] != '\\' || i + 1 >= text.size()) {
      d.text += text[i++];
      d.from.push_back(start);
      continue;
    }
    const char e = text[i + 1];
    size_t n = d.text.size();
    switch (e) {
      case '"': case '\\': case '/': d.text += e; i += 2; break;
      case 'n': d.text += '\n'; i += 2; break;
      case 't': d.text += '\t'; i += 2; break;
      case 'r': d.text += '\r'; i += 2; break;
      case 'u': {
        unsigned cp = 0;
        bool ok = i + 6 <= text.size();
        for (size_t k = 2; ok && k < 6; ++k) {
          const char h = text[i + k];
          ok = IsHex(h);
          cp = cp * 16 + unsigned(IsDigit(h) ? h - '0' : Lower(h) - 'a' + 10);
        }
        if (ok) {
          core::AppendUTF8(d.text, char32_t(cp));
          i += 6;
        } else {
          d.text += text[i++];
        }
        break;
      }
      default: d.text += text[i++]; break;
    }
    for (; n < d.text.size(); ++n) d.from.push_back(start);
  }
  d.from.push_back(text.size());
  return d;
}

// ---- Fixed forms: private keys, "Bearer", webhooks, JSON Web Tokens ------------------

// Webhook addresses whose path is the secret: the host and the path's fixed start stay.
constexpr const char* kWebhookHeads[] = {
    "hooks\\.slack\\.com/(?:services|workflows|triggers)/",
    "discord(?:app)?\\.com/api/webhooks/",
    "webhook\\.office\\.com/webhookb2/",
    "outlook\\.office(?:365)?\\.com/webhook/",
    "api\\.telegram\\.org/bot",
};

// Groups of the one pattern: the "Bearer" credential (its value on the same or the
// next line), the PEM or OpenSSH private key, then the webhooks.
enum : int { kBearerGroup = 1, kPEMGroup = 2, kFirstWebhookGroup = 3 };
constexpr int kGroupCount = kFirstWebhookGroup + int(std::size(kWebhookHeads)) - 1;

const RE2& FixedForms() {
  static const RE2 re(
      [] {
        std::string p =
            "(?:^|[^A-Za-z0-9])(?:((?i:bearer)(?:[ \\t]+|[ \\t]*\\r?\\n[ \\t]+))"
            "|(-----BEGIN[ A-Z0-9]{0,40}PRIVATE KEY(?: BLOCK)?-----)";
        for (const char* h : kWebhookHeads) p += std::string("|(") + h + ")";
        p += ")";
        return p;
      }(),
      [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        o.set_log_errors(false);
        return o;
      }());
  return re;
}

// Words that follow "Bearer" in prose rather than a credential.
constexpr std::string_view kProseAfterBearer[] = {
    "token", "tokens", "auth", "authentication", "authorization", "scheme", "credential", "credentials", "header",
    "headers", "string", "value", "is", "and", "or", "the", "a", "an", "of", "to", "in", "for", "with"};

bool IsProseAfterBearer(std::string_view w) {
  for (std::string_view p : kProseAfterBearer) {
    if (EqualsFold(w, p)) return true;
  }
  return false;
}

// JSON Web Tokens: header "." payload "." signature, the first two JSON objects
// ("eyJ"), starting a run of base64url text. Each byte is looked at a bounded number
// of times: a candidate that fails inside a run fails for the whole run.
void JWTSpans(std::string_view text, std::vector<Span>& spans) {
  size_t p = 0;
  while ((p = text.find("eyJ", p)) != npos) {
    if (p > 0 && IsBase64Url(text[p - 1])) {
      p = RunEnd(text, p, IsBase64Url);
      continue;
    }
    const size_t e1 = RunEnd(text, p, IsBase64Url);
    if (e1 >= text.size() || text[e1] != '.' || text.substr(e1 + 1, 3) != "eyJ") {
      p = e1;
      continue;
    }
    const size_t e2 = RunEnd(text, e1 + 1, IsBase64Url);
    if (e2 >= text.size() || text[e2] != '.') {
      p = e2;
      continue;
    }
    const size_t e3 = RunEnd(text, e2 + 1, IsBase64Url);
    spans.push_back({p, e3});
    p = e3;
  }
}

void FixedFormSpans(std::string_view text, std::vector<Span>& spans) {
  const RE2& re = FixedForms();
  const re2::StringPiece input(text.data(), text.size());
  std::array<re2::StringPiece, kGroupCount + 1> g;
  size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, g.data(), int(g.size()))) {
    int which = 0;
    for (int i = 1; i <= kGroupCount; ++i) {
      if (g[size_t(i)].data() != nullptr) {
        which = i;
        break;
      }
    }
    if (which == 0) break;
    const size_t start = size_t(g[size_t(which)].data() - text.data());
    const size_t headEnd = start + g[size_t(which)].size();
    if (which == kBearerGroup) {
      size_t end = headEnd;
      while (end < text.size() && !IsBlank(text[end]) && text[end] != '\n' && !IsQuote(text[end]) &&
             text[end] != '`' && text[end] != ',' && text[end] != ';' && text[end] != '\\' && text[end] != '<') {
        ++end;
      }
      const std::string_view value = text.substr(headEnd, end - headEnd);
      if (end > headEnd && !IsProseAfterBearer(value) && !IsKeptValue(value)) spans.push_back({headEnd, end});
      pos = std::max(end, start + 1);
    } else if (which == kPEMGroup) {
      // The body up to the closing line; without one, everything to the end.
      const size_t close = text.find("-----END", headEnd);
      const size_t end = close == npos ? text.size() : close;
      spans.push_back({headEnd, end});
      pos = close == npos ? text.size() : close + 8;
    } else {
      // A webhook: the rest of the address.
      const size_t end = RunEnd(text, headEnd, [](char c) { return !EndsURLPart(c) && c != '?' && c != '#'; });
      spans.push_back({headEnd, end});
      pos = std::max(end, start + 1);
    }
  }
  JWTSpans(text, spans);
}

// ---- PowerShell and .NET calls ------------------------------------------------------

// A call whose string arguments hold a secret: the argument at `value` goes when
// `always`, or when the argument at `name` marks a secret, or when it looks like one.
struct SecretCall {
  std::string_view name;  // lower case, the last part of the called name
  int nameArg;            // -1: none
  int valueArg;
  bool always;
};
constexpr SecretCall kSecretCalls[] = {
    {"setenvironmentvariable", 0, 1, false},  // [Environment]::SetEnvironmentVariable("X", "v", "User")
    {"networkcredential", -1, 1, true},       // [System.Net.NetworkCredential]::new("user", "pw")
    {"new", -1, 1, false},                    // [NetworkCredential]::new(...) read by its value
};

// The quoted string arguments of a call, from after its "(" to its ")".
struct CallArg {
  size_t from, to;  // the string's content
};
std::vector<CallArg> StringArgs(std::string_view text, size_t open) {
  std::vector<CallArg> args;
  size_t i = open + 1;
  while (i < text.size() && args.size() < 4) {
    i = RunEnd(text, i, IsBlank);
    if (i >= text.size() || !IsQuote(text[i])) break;
    const char q = text[i];
    const size_t close = text.find(q, i + 1);
    if (close == npos || text.substr(i + 1, close - i - 1).find('\n') != npos) break;
    args.push_back({i + 1, close});
    i = RunEnd(text, close + 1, IsBlank);
    if (i >= text.size() || text[i] != ',') break;
    ++i;
  }
  return args;
}

void CallSpans(std::string_view text, std::vector<Span>& spans) {
  for (size_t open = text.find('('); open != npos; open = text.find('(', open + 1)) {
    size_t ns = open;
    while (ns > 0 && open - ns < 40 && IsAlnum(text[ns - 1])) --ns;
    const std::string_view called = text.substr(ns, open - ns);
    for (const SecretCall& c : kSecretCalls) {
      if (!EqualsFold(called, c.name)) continue;
      if (c.name == "new" && (ns < 2 || text.substr(ns - 2, 2) != "::")) continue;
      const std::vector<CallArg> args = StringArgs(text, open);
      if (int(args.size()) <= c.valueArg) continue;
      const CallArg v = args[size_t(c.valueArg)];
      const std::string_view value = text.substr(v.from, v.to - v.from);
      const bool named = c.nameArg >= 0 && IsSecretName(text.substr(args[size_t(c.nameArg)].from,
                                                                    args[size_t(c.nameArg)].to - args[size_t(c.nameArg)].from));
      if ((c.always || named) ? !IsKeptValue(value) : LooksLikeSecret(value)) spans.push_back({v.from, v.to});
    }
  }
}

// ---- URLs ----------------------------------------------------------------------

// A user name that is a token rather than a person's name ("https://TOKEN@host"):
// long, of token characters, with letters and digits.
bool LooksLikeToken(std::string_view s) {
  if (s.size() < 20) return false;
  bool digit = false, alpha = false;
  for (char c : s) {
    if (!IsBase64Url(c)) return false;
    digit = digit || IsDigit(c);
    alpha = alpha || IsAlpha(c);
  }
  return digit && alpha;
}

// The user information of "scheme://user:PASSWORD@host" or "scheme://TOKEN@host".
// A password may hold "/", "#", "?" or "@" unencoded: it runs to the last "@" before
// the first "/", "?" or "#" that follows an "@". After the scheme ends at `a`.
void UserInfoSpans(std::string_view text, size_t a, size_t wordEnd, std::vector<Span>& spans) {
  size_t colon = npos;
  size_t firstAt = npos;
  for (size_t i = a; i < wordEnd; ++i) {
    const char c = text[i];
    if (c == ':') {
      colon = i;
      break;
    }
    if (c == '@') {
      firstAt = i;
      break;
    }
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
  }
  if (colon == npos) {
    if (firstAt != npos && LooksLikeToken(text.substr(a, firstAt - a))) spans.push_back({a, firstAt});
    return;
  }
  // "host:8443/path@x" is a port, not a password.
  const size_t digits = RunEnd(text, colon + 1, IsDigit);
  if (digits > colon + 1 && (digits == wordEnd || text[digits] == '/' || text[digits] == '?' || text[digits] == '#')) {
    return;
  }
  size_t lastAt = npos;
  for (size_t i = colon + 1; i < wordEnd; ++i) {
    const char c = text[i];
    if (c == '@') lastAt = i;
    if ((c == '/' || c == '?' || c == '#') && lastAt != npos) break;
  }
  if (lastAt != npos && lastAt > colon + 1) spans.push_back({colon + 1, lastAt});
}

// A character that ends a scheme-less "user:password@host:port" on the left.
bool EndsAddressLeft(char c) {
  return EndsURLPart(c) || c == '=' || c == '(' || c == ',' || c == ';' || c == '/' || c == '@';
}

std::vector<Span> URLSpans(std::string_view text) {
  std::vector<Span> spans;
  size_t p = 0;
  while ((p = text.find("://", p)) != npos) {
    const size_t a = p + 3;
    const size_t e = RunEnd(text, a, [](char c) { return !EndsURLPart(c); });
    UserInfoSpans(text, a, e, spans);
    p = std::max(e, a);
  }
  // Scheme-less "user:PASSWORD@host:port", as proxy settings are written.
  for (size_t at = text.find('@'); at != npos; at = text.find('@', at + 1)) {
    size_t ws = at;
    while (ws > 0 && !EndsAddressLeft(text[ws - 1])) --ws;
    const size_t colon = text.substr(ws, at - ws).find(':');
    if (colon == npos || colon == 0 || ws + colon + 1 >= at) continue;
    bool userOK = true;
    for (size_t i = ws; i < ws + colon; ++i) userOK = userOK && (IsNameChar(text[i]) || text[i] == '%' || text[i] == '+');
    if (!userOK) continue;
    const size_t hostEnd = RunEnd(text, at + 1, [](char c) { return IsAlnum(c) || c == '.' || c == '-'; });
    if (hostEnd == at + 1 || hostEnd >= text.size() || text[hostEnd] != ':') continue;
    const size_t portEnd = RunEnd(text, hostEnd + 1, IsDigit);
    if (portEnd == hostEnd + 1 || (portEnd < text.size() && IsAlpha(text[portEnd]))) continue;
    spans.push_back({ws + colon + 1, at});
  }
  // The value of "?name=VALUE" / "&name=VALUE" / "#name=VALUE" with a secret-marking name.
  auto endsName = [](char c) {
    return EndsURLPart(c) || c == '=' || c == '&' || c == '?' || c == '#' || c == ';';
  };
  auto endsValue = [](char c) { return EndsURLPart(c) || c == '&' || c == '#' || c == ';'; };
  size_t q = 0;
  while (q < text.size()) {
    if (text[q] != '?' && text[q] != '&' && text[q] != '#') {
      ++q;
      continue;
    }
    const size_t n = q + 1;
    const size_t ne = RunEnd(text, n, [&](char c) { return !endsName(c); });
    if (ne < text.size() && text[ne] == '=' && ne > n) {
      const size_t ve = RunEnd(text, ne + 1, [&](char c) { return !endsValue(c); });
      const std::string_view value = text.substr(ne + 1, ve - ne - 1);
      if (IsSecretName(text.substr(n, ne - n)) ? !IsKeptValue(value) : LooksLikeSecret(value)) {
        spans.push_back({ne + 1, ve});
      }
      q = ve;
    } else {
      q = std::max(ne, q + 1);
    }
  }
  return spans;
}


// ---- Command lines ------------------------------------------------------------------

// The words of a command line read by the platform's rules; a value is the bytes its
// argument came from, so quotes and escapes around it stay. Places are offsets in
// `text`.
class SplitArgs : public ArgumentWords {
 public:
  SplitArgs(const SplitText& words, std::string_view text, std::vector<Span>& spans)
      : words_(words), text_(text), spans_(spans) {}
  size_t Count() const override { return words_.Count(); }
  std::string_view Word(size_t i) const override { return words_.Text(i); }
  bool Quoted(size_t i) const override { return words_.Quoted(i); }
  void Range(size_t i, size_t from, size_t to) override { Add(i, from, to); }

  // A value quoted on its own ("--token 'a b'", "SECRET=\"a b\"") runs over blanks;
  // one in a quoted argument that holds more ("sh -c \"API_KEY=v node s.js\"") ends at
  // the first blank that is not escaped.
  void Value(size_t i, size_t offset) override {
    const std::string_view a = words_.Text(i);
    size_t end = a.size();
    if (offset >= end) return;
    const size_t first = words_.Place(i, offset);
    if (first > 0 && !IsQuote(text_[first - 1])) {
      for (size_t k = offset; k < end; ++k) {
        if (!IsBlank(a[k])) continue;
        const size_t at = words_.Place(i, k);
        if (at == 0 || text_[at - 1] != '\\') {
          end = k;
          break;
        }
      }
    }
    Add(i, offset, end);
  }

  bool Header(size_t i, size_t offset) override {
    const std::string_view a = words_.Text(i);
    if (offset >= a.size()) return false;
    const size_t colon = a.find(':', offset);
    if (colon == npos) {
      Add(i, offset, a.size());
      return false;
    }
    const size_t v = RunEnd(a, colon + 1, IsBlank);
    if (v < a.size()) {
      if (!IsKeptValue(a.substr(v))) Add(i, v, a.size());
      return false;
    }
    return true;  // "Name:" ends the argument: the value follows
  }

 private:
  void Add(size_t i, size_t from, size_t to) {
    if (from < to) spans_.push_back({words_.Place(i, from), words_.Place(i, to - 1) + 1});
  }

  const SplitText& words_;
  std::string_view text_;
  std::vector<Span>& spans_;
};


// How deep an argument holding a command line of its own ("sh -c 'app --token x'")
// is read again.
constexpr int kMaxNesting = 2;

// The argument rules over `s`, a line of `text` or an argument read from it again.
Pending CommandLineRules(std::string_view text, std::string_view s, SplitText::Places places,
                         std::vector<Span>& spans, Pending pending, int depth) {
  SplitText words(s, places);
  SplitWords(s, words);
  SplitArgs rules(words, text, spans);
  const Pending left = ApplyArgumentRules(rules, true, pending);
  if (depth < kMaxNesting) {
    for (size_t i = 0; i < words.Count(); ++i) {
      const std::string_view a = words.Text(i);
      if (std::none_of(a.begin(), a.end(), IsBlank)) continue;
      CommandLineRules(text, a, SplitText::Places{&words, i, 0}, spans, Pending::kNone, depth + 1);
    }
  }
  return left;
}

// ---- Key and value in structured text ------------------------------------------------

// Characters that end a value without quotes.
bool EndsPlainValue(char c, bool connection) {
  if (connection) return c == ';' || IsQuote(c) || c == '\n' || c == '\0';
  return IsBlank(c) || IsQuote(c) || c == '\n' || c == '&' || c == ';' || c == ',' || c == '}' || c == ']' ||
         c == ')' || c == '<' || c == '>' || c == '`' || c == '\0';
}

// A value after a secret-marking name and "=", ":", "=>" or ":=", with blanks and
// quotes allowed around both ("api_key = \"v\"", "{\"apiKey\":\"v\"}", "password : v",
// "$env:GITHUB_TOKEN='v'", "client_secret=v&…", "Password=a b;" in a connection
// string). Says whether a name ends the line with its value still to come, and the
// value's column when it runs to the end of the line after ":" (a listing may wrap it).
struct KeyValueResult {
  bool valueOnNextLine = false;
  bool blockScalar = false;  // "password: |" or ">-": the value is the indented lines below
  size_t wrapColumn = npos;
};

// A YAML block scalar's header: "|" or ">", a chomping and an indentation indicator,
// then nothing but blanks or a comment.
bool IsBlockScalarHeader(std::string_view rest) {
  if (rest.empty() || (rest[0] != '|' && rest[0] != '>')) return false;
  size_t k = 1;
  while (k < rest.size() && k < 3 && (rest[k] == '-' || rest[k] == '+' || (rest[k] >= '1' && rest[k] <= '9'))) ++k;
  k = RunEnd(rest, k, IsBlank);
  return k == rest.size() || rest[k] == '#';
}

// Whether the name at `ns` is a part of an ARN ("arn:aws:secretsmanager:...:secret:db"):
// the word it stands in starts with "arn:" (looked for in the 128 bytes before it).
bool InsideARN(std::string_view line, size_t ns) {
  size_t ws = ns;
  while (ws > 0 && ns - ws < 128 && !IsBlank(line[ws - 1]) && !IsQuote(line[ws - 1]) && line[ws - 1] != '=') --ws;
  return StartsWith(line.substr(ws), "arn:");
}

// A byte of a name in structured text: letters, digits, "_", ".", "-" and the bytes of
// non-ASCII letters ("пароль", "密码").
bool IsKeyChar(char c) { return IsNameChar(c) || static_cast<unsigned char>(c) >= 0x80; }

KeyValueResult KeyValueRules(std::string_view line, size_t base, std::vector<Span>& spans) {
  KeyValueResult result;
  QuoteFinder quotes(line);
  size_t runFrom = npos, runTo = npos;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c != '=' && c != ':') {
      ++i;
      continue;
    }
    size_t sepEnd = i + 1;
    if (c == ':' && sepEnd < line.size() && line[sepEnd] == '/') {  // "://"
      ++i;
      continue;
    }
    if (sepEnd < line.size() && (line[sepEnd] == '=' || line[sepEnd] == ':' || line[sepEnd] == '>')) {
      if (line[sepEnd] == ':' || (c == '=' && line[sepEnd] == '=')) {  // "::", "=="
        i = sepEnd + 1;
        continue;
      }
      ++sepEnd;
    }
    // The name: back over blanks and a closing quote.
    size_t ne = i;
    while (ne > 0 && IsBlank(line[ne - 1])) --ne;
    if (ne > 0 && IsQuote(line[ne - 1])) --ne;
    size_t ns = ne;
    while (ns > 0 && IsKeyChar(line[ns - 1])) --ns;
    const std::string_view name = line.substr(ns, ne - ns);
    if (name.empty() || InsideARN(line, ns)) {
      i = sepEnd;
      continue;
    }
    const bool secret = IsSecretName(name);
    size_t v = RunEnd(line, sepEnd, IsBlank);
    if (v >= line.size()) {
      result.valueOnNextLine = secret;
      break;
    }
    if (secret && c == ':' && IsBlockScalarHeader(line.substr(v))) {
      result.blockScalar = true;
      break;
    }
    if (IsQuote(line[v])) {
      const size_t close = quotes.Find(line[v], v + 1, line[v] == '"');
      if (close != npos) {
        const std::string_view value = line.substr(v + 1, close - v - 1);
        if (secret ? !IsKeptValue(value) : LooksLikeSecret(value)) spans.push_back({base + v + 1, base + close});
        i = close + 1;
        continue;
      }
      ++v;  // an unclosed quote: the value runs as if unquoted
      if (v >= line.size()) break;
    }
    if (line[v] == '{' || line[v] == '[') {  // an object, not a value
      i = v;
      continue;
    }
    if (line[v] == '\\' && v + 1 < line.size() && line[v + 1] == '"') {  // the decoded reading takes it
      i = v + 2;
      continue;
    }
    // A connection string ("Server=h;Password=a b;") separates its pairs with ";".
    size_t before = ns;
    while (before > 0 && IsBlank(line[before - 1])) --before;
    // A run of value bytes is measured once: a value that starts inside it ends where it
    // ends ("x=x=x=..." stays linear).
    if (v < runFrom || v >= runTo) {
      runFrom = v;
      runTo = RunEnd(line, v, [](char ch) { return !EndsPlainValue(ch, false); });
    }
    size_t plainEnd = runTo;
    if (line.substr(v, 2) == "${" || line.substr(v, 2) == "{{") {  // a placeholder runs to its closing brace
      const size_t close = line.find('}', v);
      if (close != npos && close - v < 256) plainEnd = std::max(plainEnd, close + 1 < line.size() && line[close + 1] == '}' ? close + 2 : close + 1);
    }
    const bool connection = (before > 0 && line[before - 1] == ';') || (plainEnd < line.size() && line[plainEnd] == ';');
    const size_t end = connection ? RunEnd(line, v, [](char ch) { return !EndsPlainValue(ch, true); }) : plainEnd;
    size_t trimmed = end;
    while (trimmed > v && IsBlank(line[trimmed - 1])) --trimmed;
    const std::string_view value = line.substr(v, trimmed - v);
    if (!secret) {
      if (LooksLikeSecret(value)) {
        spans.push_back({base + v, base + trimmed});
        i = std::max(end, sepEnd);
      } else {
        i = sepEnd;  // a name may stand inside the value ("text: password: v")
      }
      continue;
    }
    if (IsKeptValue(value)) {
      i = std::max(end, sepEnd);
      continue;
    }
    spans.push_back({base + v, base + trimmed});
    if (!connection && IsAuthScheme(value)) {  // "Authorization: Bearer VALUE"
      const size_t n = RunEnd(line, end, IsBlank);
      const size_t ne2 = RunEnd(line, n, [](char ch) { return !EndsPlainValue(ch, false); });
      spans.push_back({base + n, base + ne2});
    }
    if (c == ':' && RunEnd(line, end, IsBlank) >= line.size()) result.wrapColumn = v;
    i = std::max(end, sepEnd);
  }
  return result;
}

// "ProxyPassword    REG_SZ    VALUE": a registry listing's line. The value of a
// secret-marking name goes; the type column is never taken as a value.
bool RegistryLine(std::string_view line, size_t base, std::vector<Span>& spans) {
  for (size_t p = line.find(" REG_"); p != npos; p = line.find(" REG_", p + 1)) {
    const size_t typeEnd = RunEnd(line, p + 5, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
    if (typeEnd < line.size() && !IsBlank(line[typeEnd])) continue;
    size_t ne = p;
    while (ne > 0 && IsBlank(line[ne - 1])) --ne;
    const size_t ns = RunEnd(line, 0, IsBlank);
    if (ns >= ne) return false;
    if (IsSecretName(line.substr(ns, ne - ns))) {
      const size_t v = RunEnd(line, typeEnd, IsBlank);
      size_t e = line.size();
      while (e > v && IsBlank(line[e - 1])) --e;
      spans.push_back({base + v, base + e});
    }
    return true;
  }
  return false;
}


// ---- CLI tables ---------------------------------------------------------------------

// A row of a table as CLIs print them ("|  SecretAccessKey  |  v  |", "||  a | b  ||"):
// its cells, or none when the line is not one.
struct Cell {
  size_t from, to;  // trimmed, in the line
};
std::vector<Cell> TableCells(std::string_view line) {
  std::vector<Cell> cells;
  const size_t first = RunEnd(line, 0, IsBlank);
  if (first >= line.size() || line[first] != '|') return cells;
  size_t last = line.size();
  while (last > first && IsBlank(line[last - 1])) --last;
  if (last - first < 3 || line[last - 1] != '|') return cells;
  size_t i = first;
  while (i < last) {
    i = RunEnd(line, i, [](char c) { return c == '|'; });
    if (i >= last) break;
    const size_t end = std::min(line.find('|', i), last);
    size_t a = RunEnd(line, i, IsBlank), b = end;
    while (b > a && IsBlank(line[b - 1])) --b;
    cells.push_back({a, b});
    i = end;
  }
  return cells;
}

// What a table's heading row said: which columns hold secrets.
struct TableColumns {
  size_t count = 0;
  std::vector<bool> secret;
};

// A table row: the cell after a secret-marking name (a "| Key | value |" table), the
// cells under a heading that marks a secret, any cell that looks like a secret. Says
// whether the line was a table row.
bool TableRow(std::string_view line, size_t base, TableColumns& columns, std::vector<Span>& spans) {
  const std::vector<Cell> cells = TableCells(line);
  if (cells.empty()) {
    if (TrimBlanks(line).find_first_not_of("-+|= ") != npos) columns = {};
    return false;
  }
  auto text = [&](const Cell& c) { return line.substr(c.from, c.to - c.from); };
  bool names = true;
  bool anySecretName = false;
  std::vector<bool> secret(cells.size(), false);
  for (size_t k = 0; k < cells.size(); ++k) {
    const std::string_view t = text(cells[k]);
    names = names && !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return IsNameChar(c); });
    secret[k] = IsSecretName(t);
    anySecretName = anySecretName || secret[k];
  }
  const bool underHeading = columns.count == cells.size();
  bool byName = false;
  for (size_t k = 0; k < cells.size(); ++k) {
    const std::string_view t = text(cells[k]);
    bool take = LooksLikeSecret(t);
    const bool hasText = std::any_of(t.begin(), t.end(), [](char c) { return IsAlnum(c); });
    if (!hasText) continue;
    if (cells.size() == 2 && k == 1 && secret[0] && !IsKeptValue(t)) {  // "| Key | value |"
      take = true;
      byName = true;
    }
    if (underHeading && columns.secret[k] && !IsKeptValue(t)) take = true;
    if (take) spans.push_back({base + cells[k].from, base + cells[k].to});
  }
  if (!underHeading && cells.size() >= 2 && anySecretName && names && !byName) columns = {cells.size(), secret};
  return true;
}

// ---- Lines --------------------------------------------------------------------------

std::vector<Span> LineSpans(std::string_view text) {
  std::vector<Span> spans;
  Pending carried = Pending::kNone;
  size_t wrapColumn = npos;
  size_t blockIndent = npos;  // a YAML block scalar's key's indentation
  size_t lastIndent = 0;
  TableColumns columns;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const size_t indent = RunEnd(line, 0, IsBlank);
    const bool indented = indent > 0 && indent < line.size();
    // The lines of a block scalar: deeper than its key, or empty.
    if (blockIndent != npos) {
      if (indent >= line.size() || indent > blockIndent) {
        size_t e = line.size();
        while (e > indent && IsBlank(line[e - 1])) --e;
        if (e > indent) spans.push_back({start + indent, start + e});
        start = end + 1;
        continue;
      }
      blockIndent = npos;
    }
    // A listing that wraps a long value onto lines indented to the value's column.
    if (wrapColumn != npos && indented && indent >= wrapColumn) {
      size_t e = line.size();
      while (e > indent && IsBlank(line[e - 1])) --e;
      spans.push_back({start + indent, start + e});
      start = end + 1;
      continue;
    }
    wrapColumn = npos;
    if (RegistryLine(line, start, spans) || TableRow(line, start, columns, spans)) {
      carried = Pending::kNone;
      lastIndent = indent;
      start = end + 1;
      continue;
    }
    const KeyValueResult kv = KeyValueRules(line, start, spans);
    // A value on the next line counts only when that line is indented deeper than the
    // one before (a listing's next record is not), and is not a key of a mapping nested
    // under the name ("auth:\n  type: oauth").
    const size_t firstEnd = RunEnd(line, indent, [](char c) { return !IsBlank(c); });
    const bool nestedKey = firstEnd > indent && line[firstEnd - 1] == ':';
    const Pending pending = indented && indent > lastIndent && !nestedKey ? carried : Pending::kNone;
    lastIndent = indent;
    carried = CommandLineRules(text, line, SplitText::Places{nullptr, 0, start}, spans, pending, 0);
    if (kv.valueOnNextLine) carried = Pending::kValue;
    if (kv.blockScalar) {
      blockIndent = indent;
      carried = Pending::kNone;
    }
    wrapColumn = kv.wrapColumn;
    start = end + 1;
  }
  return spans;
}

// The rules that read a text's structure, over `text` as it reads.
void StructureSpans(std::string_view text, std::vector<Span>& spans) {
  FixedFormSpans(text, spans);
  std::vector<Span> found = URLSpans(text);
  spans.insert(spans.end(), found.begin(), found.end());
  CallSpans(text, spans);
  found = LineSpans(text);
  spans.insert(spans.end(), found.begin(), found.end());
}

}  // namespace

void TextSpans(std::string_view text, std::vector<Span>& spans) {
  const std::string respelled = Respelled(text);
  const std::string_view t = respelled.empty() ? text : std::string_view(respelled);
  ProviderSpans(t, spans);
  StructureSpans(t, spans);
  if (HasJSONEscapes(t)) {
    const Decoded d = DecodeJSONEscapes(t);
    std::vector<Span> found;
    ProviderSpans(d.text, found);
    StructureSpans(d.text, found);
    for (const Span& s : found) {
      if (s.from < s.to) spans.push_back({d.from[s.from], d.from[s.to]});
    }
  }
}

}  // namespace redact::internal

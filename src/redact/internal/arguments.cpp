#include "redact/internal/arguments.h"

#include <array>
#include <string>

#include "redact/internal/names.h"
#include "redact/internal/text.h"
#include "redact/internal/tools.h"
#include "redact/internal/values.h"

namespace redact::internal {
namespace {

// Words of prose that follow a secret's name in a sentence ("the token is shown",
// "password must be 12 characters") rather than its value.
constexpr std::string_view kProseWords[] = {
    "is", "was", "are", "were", "be", "been", "has", "have", "had", "will", "must", "should", "can", "could",
    "may", "might", "shown", "expired", "expires", "required", "not", "no", "for", "from", "to", "of", "in", "on",
    "at", "the", "a", "an", "and", "or", "with", "without", "by", "as", "that", "this", "which", "when", "if",
    "then", "here", "there", "below", "above", "again", "provided", "missing", "invalid", "incorrect", "wrong",
    "changed", "reset", "saved", "stored", "updated", "created", "used", "found", "manager", "policy", "file",
    "prompt", "field", "value", "you", "your", "we", "it", "into", "via", "using", "does", "did", "expiry",
    // the verbs and nouns of command lines ("gh secret set", "kubectl create secret generic")
    "set", "get", "list", "create", "delete", "remove", "add", "show", "update", "generic", "new", "edit",
    "rotate", "describe", "ls", "rm", "tls", "docker-registry", "login", "logout", "store", "erase", "fill"};

bool IsProseWord(std::string_view w) {
  std::string lower(w);
  for (char& c : lower) {
    if (!IsAlpha(c)) return false;
    c = Lower(c);
  }
  for (std::string_view p : kProseWords) {
    if (p == lower) return true;
  }
  return false;
}

// "--" and a letter: the start of the next long flag, never taken as a value.
bool IsLongFlag(std::string_view w) { return w.size() > 2 && w[0] == '-' && w[1] == '-' && IsAlpha(w[2]); }

// A variable or parameter name: letters, digits, '_', '.', '-' and the bytes of
// non-ASCII letters.
bool IsVarName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsNameChar(c) && static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

// "Name:" or "Name: value" (or "Name:value") with a header's name; not "ldaps://host" or
// "host:8080". Gives the offset of the colon, or npos.
size_t HeaderColon(std::string_view w, size_t from) {
  const size_t colon = w.find(':', from);
  if (colon == npos || colon == from) return npos;
  for (size_t k = from; k < colon; ++k) {
    if (!IsAlnum(w[k]) && w[k] != '-' && w[k] != '_') return npos;
  }
  const std::string_view rest = w.substr(colon + 1);
  if (!rest.empty() && rest[0] == '/') return npos;
  if (!rest.empty() && RunEnd(rest, 0, IsDigit) == rest.size()) return npos;  // host:port
  return colon;
}

// The value of a secret-marking name: replaced unless it is one a report keeps.
void NamedValue(ArgumentWords& m, size_t i, size_t offset) {
  if (!IsKeptValue(m.Word(i).substr(offset))) m.Value(i, offset);
}

// The value of a name that marks nothing: replaced when it looks like a secret.
bool ScoredValue(ArgumentWords& m, size_t i, size_t offset) {
  if (!LooksLikeSecret(m.Word(i).substr(offset))) return false;
  m.Value(i, offset);
  return true;
}

// NAME=VALUE at `offset` of word i: the value goes when the name marks a secret or the
// value looks like one.
void Assignment(ArgumentWords& m, size_t i, size_t offset) {
  const std::string_view w = m.Word(i);
  const size_t eq = w.find('=', offset);
  if (eq == npos) return;
  const std::string_view name = w.substr(offset, eq - offset);
  if (IsVarName(name) && IsSecretName(name)) {
    NamedValue(m, i, eq + 1);
  } else {
    ScoredValue(m, i, eq + 1);
  }
}

// KEY=VALUE of a configuration flag ("git -c http.extraHeader=Authorization: x").
void ConfigPair(ArgumentWords& m, size_t i, size_t offset) {
  const std::string_view w = m.Word(i);
  const size_t eq = w.find('=', offset);
  if (eq == npos) return;
  const std::string_view key = w.substr(offset, eq - offset);
  if (EndsWithFold(key, "extraheader")) {
    m.Header(i, eq + 1);
  } else {
    Assignment(m, i, offset);
  }
}

// Where a value follows a separator in a word ("user:VALUE", "user%VALUE").
void AfterSeparator(ArgumentWords& m, size_t i, size_t offset, char sep) {
  const size_t at = m.Word(i).find(sep, offset);
  if (at != npos) m.Value(i, at + 1);
}

// What is known of the program the words run.
struct ToolState {
  ToolInfo info;
  std::array<std::string_view, 8> seen{};  // the first plain words after the program
  size_t seenCount = 0;
  bool counting = false;  // the positional rule's subcommand has come
  size_t positional = 0;  // plain words counted since
  std::string_view previous;
  std::string_view name;  // the NAME of NAME VALUE

  bool Seen(std::string_view w) const {
    for (size_t k = 0; k < seenCount; ++k) {
      if (seen[k] == w) return true;
    }
    return false;
  }
};

// A flag of the tools table.
Pending ToolFlagRule(ArgumentWords& m, size_t i, const ToolFlag& row) {
  const std::string_view w = m.Word(i);
  const size_t n = row.flag.size();
  const bool attached = w.size() > n;
  const size_t off = attached && w[n] == '=' ? n + 1 : n;
  switch (row.takes) {
    case Takes::kNext:
      if (attached) m.Value(i, off);
      return attached ? Pending::kNone : Pending::kValue;
    case Takes::kNextOrAttached:
      if (attached) m.Value(i, off);
      return attached ? Pending::kNone : Pending::kValue;
    case Takes::kAttached:
    case Takes::kAfterColon:
      if (attached) m.Value(i, off);
      return Pending::kNone;
    case Takes::kUserPassword:
      if (attached) AfterSeparator(m, i, off, ':');
      return attached ? Pending::kNone : Pending::kUserPassword;
    case Takes::kUserPercentPassword:
      if (attached) AfterSeparator(m, i, off, '%');
      return attached ? Pending::kNone : Pending::kUserPercent;
    case Takes::kUserCommaPassword:
      if (attached) AfterSeparator(m, i, off, ',');
      return attached ? Pending::kNone : Pending::kUserComma;
    case Takes::kPassPrefixed:
      if (attached && StartsWith(w.substr(off), "pass:")) m.Value(i, off + 5);
      return attached ? Pending::kNone : Pending::kPassPrefixed;
    case Takes::kLiteralValue:
      if (attached) AfterSeparator(m, i, off, '=');
      return attached ? Pending::kNone : Pending::kLiteral;
    case Takes::kConfigPair:
      if (attached) ConfigPair(m, i, off);
      return attached ? Pending::kNone : Pending::kConfigPair;
  }
  return Pending::kNone;
}

// A plain word of a known program: the tools table's positional rules.
void PositionalRule(ArgumentWords& m, size_t i, ToolState& tool) {
  const std::string_view w = m.Word(i);
  if (tool.seenCount < tool.seen.size()) tool.seen[tool.seenCount++] = w;
  std::string_view sub;
  const Positional kind = FindPositional(tool.info.name, [&tool](std::string_view s) { return tool.Seen(s); }, sub);
  if (kind == Positional::kNone) return;
  if (!tool.counting) {
    tool.counting = true;
    tool.positional = 0;
    if (!sub.empty()) {  // this word is the subcommand: counting starts after it
      tool.previous = w;
      return;
    }
  }
  const size_t k = ++tool.positional;
  const std::string_view previous = tool.previous;
  tool.previous = w;
  switch (kind) {
    case Positional::kFirst:
      if (k == 1 && w.find('=') == npos) NamedValue(m, i, 0);
      break;
    case Positional::kSecond:
      if (k == 2) NamedValue(m, i, 0);
      break;
    case Positional::kAfterShare:
      if (k >= 2 && StartsWith(previous, "\\\\")) NamedValue(m, i, 0);
      break;
    case Positional::kNameValue:
      if (k == 1) {
        tool.name = w;
      } else if (k == 2) {
        if (EndsWithFold(tool.name, "extraheader")) {
          m.Header(i, 0);
        } else if (IsSecretName(tool.name)) {
          NamedValue(m, i, 0);
        } else {
          ScoredValue(m, i, 0);
        }
      }
      break;
    case Positional::kSlashPassword:
      if (k == 1) {
        const size_t slash = w.find('/');
        if (slash == npos || slash == 0) break;
        const size_t at = w.find('@', slash);
        m.Range(i, slash + 1, at == npos ? w.size() : at);
      }
      break;
    case Positional::kNone: break;
  }
}

// A flag of no known tool row: the generic rules.
Pending GenericFlag(ArgumentWords& m, size_t i) {
  const std::string_view w = m.Word(i);
  const bool slashFlag = w[0] == '/';
  const size_t eq = slashFlag ? w.find(':') : w.find('=');
  const std::string_view flag = w.substr(0, eq);
  if (!slashFlag && (flag == "-e" || flag == "--env")) {
    if (eq == npos) return Pending::kEnv;
    Assignment(m, i, eq + 1);
    return Pending::kNone;
  }
  if (!slashFlag && (flag == "-H" || flag == "--header")) {
    if (eq == npos) return Pending::kHeader;
    if (HeaderColon(w, eq + 1) != npos && m.Header(i, eq + 1)) return Pending::kHeaderValue;
    return Pending::kNone;
  }
  if (IsSecretName(flag)) {
    if (eq == npos) return Pending::kValue;
    NamedValue(m, i, eq + 1);
    return Pending::kNone;
  }
  if (eq == npos) return slashFlag ? Pending::kNone : Pending::kScored;
  // "--set=db.password=VALUE", or the value of a flag that marks nothing.
  if (!slashFlag && w.find('=', eq + 1) != npos) {
    Assignment(m, i, eq + 1);
  } else {
    ScoredValue(m, i, eq + 1);
  }
  return Pending::kNone;
}

// The word after a flag that left something pending; false when the word is to be read
// as a word of its own.
bool TakePending(ArgumentWords& m, size_t i, Pending p, Pending& next) {
  const std::string_view w = m.Word(i);
  switch (p) {
    case Pending::kValue: NamedValue(m, i, 0); return true;
    case Pending::kProseValue:
      if (!IsProseWord(w)) NamedValue(m, i, 0);
      return true;
    case Pending::kScored:
      if (w.empty() || w[0] == '-') return false;
      return ScoredValue(m, i, 0);
    case Pending::kHeaderValue:
      m.Value(i, 0);
      if (IsAuthScheme(w)) next = Pending::kHeaderValue;
      return true;
    case Pending::kEnv:
      if (w.find('=') == npos) return true;
      Assignment(m, i, 0);
      return true;
    case Pending::kHeader:
      if (HeaderColon(w, 0) == npos) return ScoredValue(m, i, 0) || true;
      if (m.Header(i, 0)) next = Pending::kHeaderValue;
      return true;
    case Pending::kUserPassword: AfterSeparator(m, i, 0, ':'); return true;
    case Pending::kUserPercent: AfterSeparator(m, i, 0, '%'); return true;
    case Pending::kUserComma: AfterSeparator(m, i, 0, ','); return true;
    case Pending::kPassPrefixed:
      if (StartsWith(w, "pass:")) m.Value(i, 5);
      return true;
    case Pending::kLiteral: AfterSeparator(m, i, 0, '='); return true;
    case Pending::kConfigPair: ConfigPair(m, i, 0); return true;
    case Pending::kNone: return false;
  }
  return false;
}

}  // namespace

Pending ApplyArgumentRules(ArgumentWords& m, bool freeText, Pending pending) {
  ToolState tool;
  const size_t count = m.Count();
  for (size_t i = 0; i < count; ++i) {
    const std::string_view w = m.Word(i);
    if (w.empty()) continue;
    if (pending != Pending::kNone && (w == ":" || w == "=" || w == "=>" || w == ":=")) continue;  // "password : v"
    if (pending != Pending::kNone) {
      const Pending p = pending;
      pending = Pending::kNone;
      if (!IsLongFlag(w) && TakePending(m, i, p, pending)) continue;
    }
    if (const ToolInfo t = KnownTool(w); !t.name.empty()) {
      tool = ToolState{};
      tool.info = t;
      continue;
    }
    const bool flag = w.size() > 1 && (w[0] == '-' || (tool.info.windowsFlags && w[0] == '/'));
    if (flag) {
      if (!tool.info.name.empty()) {
        if (const ToolFlag* row =
                FindToolFlag(tool.info.name, w, [&tool](std::string_view s) { return tool.Seen(s); })) {
          pending = ToolFlagRule(m, i, *row);
          continue;
        }
      }
      pending = GenericFlag(m, i);
      continue;
    }
    if (!tool.info.name.empty()) PositionalRule(m, i, tool);
    const size_t eq = w.find('=');
    if (eq != npos && eq > 0) {
      Assignment(m, i, 0);
      continue;
    }
    // A secret word of free text; not a program's subcommand ("docker secret ls"), nor a
    // token that merely holds the word ("AGE-SECRET-KEY-1...").
    if (freeText && tool.info.name.empty() && w.size() <= 40 && IsSecretWord(w) && !LooksLikeSecret(w)) {
      pending = Pending::kProseValue;
      continue;
    }
    if (m.Quoted(i)) ScoredValue(m, i, 0);
  }
  return pending;
}

}  // namespace redact::internal

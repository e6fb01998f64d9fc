#include "redact/internal/names.h"

#include <algorithm>
#include <array>

#include "redact/internal/text.h"

namespace redact::internal {
namespace {

// ---- The tables (reviewed like code: one row, one reason) ---------------------------

// A word of a name that marks its value as a secret wherever it stands in the name.
// Words are compared after folding to lower case (ASCII, Latin-1, Latin Extended-A and
// Cyrillic letters fold).
constexpr std::string_view kSecretWords[] = {
    // English, and the spellings tools use
    "password", "passwd", "pwd", "pw", "pass", "passphrase", "passcode", "secret", "token", "auth", "oauth",
    "authorization", "credential", "credentials", "creds", "cred", "bearer", "session", "cookie", "signature",
    "sig", "pat", "psk", "jwt",
    // words that are two run together
    "apikey", "accesskey", "secretkey", "privatekey", "accesstoken", "authtoken", "refreshtoken", "apitoken",
    "idtoken", "clientsecret", "sessiontoken", "sessionid", "sessionkey", "passkey", "storepass", "keypass",
    "srcstorepass", "deststorepass", "srckeypass", "destkeypass", "keypasswd", "masterkey", "masterpassword",
    "encryptionkey", "signingkey", "webhooksecret", "authkey", "sharedkey", "licensekey", "secretaccesskey",
    "appsecret", "consumersecret", "botsecret",
    // other languages: password, secret, token, key
    "пароль", "passwort", "kennwort", "motdepasse", "contraseña", "contrasena", "clave", "senha", "wachtwoord",
    "hasło", "haslo", "lösenord", "losenord", "salasana", "adgangskode", "passord", "heslo", "jelszó", "jelszo",
    "parola", "şifre", "sifre", "geheim", "geheimnis", "secreto", "segreto", "токен", "секрет", "ключ", "jeton",
    "schlüssel", "clé"};

// Words of other scripts that are whole words inside a longer run of the same script
// ("数据库密码", a database password): found anywhere in a word.
constexpr std::string_view kInfixSecretWords[] = {"密码", "密碼", "口令", "パスワード", "暗証番号", "비밀번호", "암호",
                                                  "秘密", "令牌", "トークン", "秘钥", "密钥"};

// Runs of words that mark a secret together ("mot de passe").
constexpr std::array<std::string_view, 3> kSecretPhrases[] = {{"mot", "de", "passe"}, {"palavra", "passe", ""}};

// "key" marks a secret (api_key, ACCESS_KEY, private-key, AccountKey) unless the word
// before it says which kind of key that is not a secret.
constexpr std::string_view kKey = "key";
constexpr std::string_view kBenignKeyQualifiers[] = {
    "public", "pub", "primary", "sort", "partition", "foreign", "hash", "range", "cache", "idempotency", "lookup",
    "map", "hot", "short", "shortcut", "dedup", "dedupe", "row", "routing", "object", "unique", "composite",
    "natural", "surrogate", "group", "index", "shard", "sharding", "host", "dictionary", "dict", "sorting",
    "label", "translation", "i18n", "cursor", "join", "record", "table", "column", "metric", "tag", "config"};

// The last word of a name that talks about a secret without holding it: where it is
// kept (file, path, sock), what it is called or where it is used (name, arn, endpoint,
// url), or a setting of it (type, ttl, length, count).
constexpr std::string_view kStopLastWords[] = {
    "file", "files", "path", "paths", "dir", "directory", "folder", "name", "names", "id", "ids", "url", "urls",
    "uri", "endpoint", "endpoints", "host", "hostname", "port", "server", "sock", "socket", "arn", "type",
    "types", "method", "methods", "mode", "length", "len", "size", "count", "limit", "ttl", "expiry", "expires",
    "expiration", "lifetime", "timeout", "interval", "retries", "format", "required", "enabled", "enable",
    "disabled", "version", "algorithm", "alg", "provider", "store", "helper", "command", "cmd", "program",
    "prompt", "hint", "field", "env", "var", "variable", "ref", "refs", "selector", "manager", "backend",
    "source", "label", "description", "desc", "title", "placeholder", "pattern", "regex", "policy", "level",
    "scope", "scopes", "audience", "issuer", "prefix", "suffix", "location", "usage", "budget", "index", "kind",
    "user", "username", "login", "mount", "jar", "at", "in", "uses", "rotation", "encoding", "schema",
    "template", "tokens", "keys", "secrets", "passwords", "ring", "chain", "layout", "handler", "generator",
    "validator", "exchange", "introspection", "revocation", "verifier", "bundle", "dn", "cn", "status"};

// Whole-word secret names strong enough to take the next word of free text as their
// value ("password hunter2"); "pass" or "key" alone are not ("don't pass --token").
constexpr std::string_view kFreeTextWords[] = {
    "password", "passwd", "passphrase", "secret", "token", "credential", "credentials", "apikey", "пароль",
    "passwort", "kennwort", "motdepasse", "contraseña", "contrasena", "senha", "wachtwoord", "hasło", "haslo",
    "lösenord", "salasana", "passord", "heslo", "jelszó", "şifre", "sifre"};

// Authorization schemes written before a credential.
constexpr std::string_view kAuthSchemes[] = {"bearer", "basic", "token", "digest", "bot", "negotiate"};

// Stems one of which every ASCII secret word above holds: a name without any of them
// (in any case) marks nothing, found without splitting it into words.
constexpr std::string_view kStems[] = {"pas", "pw", "secre", "segre", "token", "auth", "cred", "bearer", "session",
                                       "cookie", "sig", "pat", "psk", "jwt", "key", "clave", "senha", "wacht",
                                       "has", "losen", "salasana", "adgang", "heslo", "jelsz", "parola", "sifre",
                                       "geheim", "jeton", "contrase", "kennwort", "mot"};

// ---- Words ------------------------------------------------------------------------

// Whether `name` may hold a secret word: it holds a byte of another script, or one of
// kStems in any case.
// The stems by their first letter, built once.
struct StemIndex {
  StemIndex() {
    for (std::string_view stem : kStems) byFirst[static_cast<unsigned char>(stem[0])].push_back(stem);
  }
  std::array<std::vector<std::string_view>, 128> byFirst;
};

bool MayHoldSecretWord(std::string_view name) {
  static const StemIndex index;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b >= 0x80) return true;
    for (std::string_view stem : index.byFirst[static_cast<unsigned char>(Lower(char(b)))]) {
      if (i + stem.size() <= name.size() && EqualsFold(name.substr(i, stem.size()), stem)) return true;
    }
  }
  return false;
}

template <size_t N>
bool In(const std::string_view (&table)[N], std::string_view w) {
  return std::find(std::begin(table), std::end(table), w) != std::end(table);
}

// Appends `word` folded to lower case: ASCII, Latin-1 (U+00C0..U+00DE), the Latin
// Extended-A pairs and Cyrillic (U+0400..U+042F).
void AppendFolded(std::string& out, std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    const auto b = static_cast<unsigned char>(word[i]);
    const unsigned char n = i + 1 < word.size() ? static_cast<unsigned char>(word[i + 1]) : 0;
    if (b == 0xC3 && n >= 0x80 && n <= 0x9E && n != 0x97) {
      out += char(0xC3);
      out += char(n + 0x20);
      ++i;
    } else if (b == 0xC4 || b == 0xC5) {  // Latin Extended-A: upper case at the even (or, for some, odd) code
      if (n == 0) {
        out += char(b);
        continue;
      }
      const unsigned cp = ((b & 0x1F) << 6) | (n & 0x3F);
      const bool oddUpper = (cp >= 0x139 && cp <= 0x148) || cp >= 0x179;
      const unsigned lower = (cp % 2 == (oddUpper ? 1u : 0u)) ? cp + 1 : cp;
      out += char(0xC0 | (lower >> 6));
      out += char(0x80 | (lower & 0x3F));
      ++i;
    } else if (b == 0xD0 && n >= 0x90 && n <= 0x9F) {  // А..П
      out += char(0xD0);
      out += char(n + 0x20);
      ++i;
    } else if (b == 0xD0 && n >= 0xA0 && n <= 0xAF) {  // Р..Я
      out += char(0xD1);
      out += char(n - 0x20);
      ++i;
    } else if (b == 0xD0 && n >= 0x80 && n <= 0x8F) {  // Ѐ..Џ
      out += char(0xD1);
      out += char(n + 0x10);
      ++i;
    } else {
      out += Lower(char(b));
    }
  }
}

bool HasInfixWord(std::string_view word) {
  for (std::string_view w : kInfixSecretWords) {
    if (word.find(w) != npos) return true;
  }
  return false;
}

bool IsSecretWordAt(const std::vector<std::string>& words, size_t i) {
  const std::string& w = words[i];
  if (In(kSecretWords, w)) return true;
  if (w == kKey) return i == 0 || !In(kBenignKeyQualifiers, words[i - 1]);
  if (!w.empty() && static_cast<unsigned char>(w[0]) >= 0x80 && HasInfixWord(w)) return true;
  for (const auto& phrase : kSecretPhrases) {
    size_t k = 0;
    while (k < phrase.size() && !phrase[k].empty() && i + k < words.size() && words[i + k] == phrase[k]) ++k;
    if (k == phrase.size() || (k > 0 && phrase[k].empty())) return true;
  }
  return false;
}

// Whether the name ends in a word that talks about a secret rather than holding it
// ("token_endpoint", "SSH_AUTH_SOCK"); "session id" holds one.
bool EndsInStopWord(const std::vector<std::string>& words) {
  const std::string& last = words.back();
  if (!In(kStopLastWords, last)) return false;
  if ((last == "id" || last == "ids") && words.size() >= 2 && words[words.size() - 2] == "session") return false;
  return true;
}

bool IsPlainName(std::string_view w) {
  if (w.empty() || w[0] == '-') return false;
  return std::all_of(w.begin(), w.end(),
                     [](char c) { return IsNameChar(c) || static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::vector<std::string> NameWords(std::string_view name) {
  auto letter = [](char c) { return IsAlpha(c) || static_cast<unsigned char>(c) >= 0x80; };
  std::vector<std::string> words;
  auto add = [&words](std::string_view w) {
    std::string folded;
    AppendFolded(folded, w);
    words.push_back(std::move(folded));
  };
  size_t i = 0;
  while (i < name.size()) {
    if (IsDigit(name[i])) {
      const size_t e = RunEnd(name, i, IsDigit);
      add(name.substr(i, e - i));
      i = e;
      continue;
    }
    if (!letter(name[i])) {
      ++i;
      continue;
    }
    // A run of letters, split where a lower-case letter meets an upper-case one
    // ("proxyPass") and before the last capital of a run followed by lower case
    // ("APIKey"); the bytes of other scripts never split a word.
    const size_t e = RunEnd(name, i, letter);
    size_t w = i;
    for (size_t k = i + 1; k < e; ++k) {
      const bool camel = IsLower(name[k - 1]) && IsUpper(name[k]);
      const bool acronym = IsUpper(name[k - 1]) && IsUpper(name[k]) && k + 1 < e && IsLower(name[k + 1]);
      if (camel || acronym) {
        add(name.substr(w, k - w));
        w = k;
      }
    }
    add(name.substr(w, e - w));
    i = e;
  }
  return words;
}

bool IsSecretName(std::string_view name) {
  if (!MayHoldSecretWord(name)) return false;
  const std::vector<std::string> words = NameWords(name);
  if (words.empty() || EndsInStopWord(words)) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (IsSecretWordAt(words, i)) return true;
  }
  return false;
}

bool IsSecretWord(std::string_view word) {
  if (!IsPlainName(word) || !MayHoldSecretWord(word)) return false;
  const std::vector<std::string> words = NameWords(word);
  if (words.empty() || EndsInStopWord(words)) return false;
  for (const std::string& w : words) {
    if (In(kFreeTextWords, w)) return true;
    if (!w.empty() && static_cast<unsigned char>(w[0]) >= 0x80 && HasInfixWord(w)) return true;
  }
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "api" && words[i + 1] == kKey) return true;
    if (words[i] == "mot" && i + 2 < words.size() && words[i + 1] == "de" && words[i + 2] == "passe") return true;
  }
  return false;
}

bool IsAuthScheme(std::string_view word) {
  std::string folded;
  AppendFolded(folded, word);
  return In(kAuthSchemes, folded);
}

}  // namespace redact::internal

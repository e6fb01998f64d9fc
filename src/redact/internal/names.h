// Layer 4: the names that mark a value as a secret, read as whole words of the name in
// any of its spellings (api_key, apiKey, X-Api-Key, API-KEY), in several languages, with
// the names that only talk about a secret (token_endpoint, SSH_AUTH_SOCK, max_tokens)
// left out. The words are data: kSecretWords and the stop lists in names.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace redact::internal {

// The words of a name, folded to lower case: split at every byte that is not a letter
// or digit, between letters and digits, and where a lower-case letter meets an upper-case
// one ("proxyPass") or an upper-case run meets a capitalised word ("APIKey").
std::vector<std::string> NameWords(std::string_view name);

// Whether `name` marks its value as a secret (see the file comment).
bool IsSecretName(std::string_view name);

// Whether a word of free text names a secret strongly enough for the next word to be
// taken as its value ("password hunter2", "Passwort geheim1"): a plain name, not a flag
// or a path, holding a password-like word.
bool IsSecretWord(std::string_view word);

// Whether `word` is an authorization scheme that comes before a credential (Bearer,
// Basic, Token, Digest, Bot, Negotiate).
bool IsAuthScheme(std::string_view word);

}  // namespace redact::internal

// The one redactor: every text the tool sends to the backend or keeps in its logs that
// may carry a credential (a command line, an argument list, a command's output, a
// proxy setting, a URL) goes through it first. A credential's text is replaced by
// kRedacted; every other byte stays as it was, so names, commands, hosts and flags
// keep their value. Pure and linear in the size of its input, for any bytes.
//
// It reads a text in five layers, each a table of rules (src/redact/internal/, and
// src/redact/README.md for what each takes and keeps):
// 1. structure: command lines by Windows and shell rules (continued lines joined),
//    key and value in structured text (YAML block scalars, JSON string escapes
//    decoded), URLs, PEM and OpenSSH keys, JSON Web Tokens, connection strings,
//    next-line values, registry listings, CLI tables, PowerShell calls;
// 2. provider formats: every documented credential format, anywhere;
// 3. values that look like secrets where secrets sit (flag, key, variable and query
//    values, quoted words), with what a report needs kept (ids, digests, UUIDs,
//    versions, paths, hosts, images, placeholders, booleans, numbers);
// 4. secret names as whole words in any spelling and several languages, with a stop
//    list for names that only talk about a secret;
// 5. programs and the flags of theirs that take a secret.
// These functions keep the names the tool's exits have always called.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The text that replaces every secret.
inline constexpr std::string_view kRedacted = "<redacted>";

// Whether `name` marks a secret: one of its words, in any spelling (api_key, apiKey,
// X-Api-Key, API-KEY), is a secret word ("password", "token", "secret", "key" not after
// "public" or "sort", "пароль", "Passwort", "密码", ...), and its last word does not say
// it only talks about one (token_endpoint, SSH_AUTH_SOCK, secret-arn, max_tokens,
// --private-key-file). Whole words: "--keyboard", "passthrough" and "author" mark nothing.
bool IsSecretName(std::string_view name);

// Free text: a command line, a process listing, a command's output, a file's text.
// The argument rules apply within each line (and to a value left for the next,
// indented line); quotes and escapes around a value stay.
std::string RedactText(std::string_view text);

// An argument list (each element one argument, as given to a program): the argument
// rules across the elements, then RedactText within each element.
std::vector<std::string> RedactArgs(const std::vector<std::string>& args);

// A parser's error message: the excerpt of the input it quotes ("; last read: '…'", as
// the JSON parser writes it) is left out, since the name that would mark its secret is
// not in it; the rest goes through RedactText.
std::string RedactParserMessage(std::string_view message);

// An environment: every value is replaced by kRedacted; the names stay.
std::map<std::string, std::string> RedactEnv(const std::map<std::string, std::string>& env);

}  // namespace core

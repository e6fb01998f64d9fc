// The machine's identity token: a compact JSON Web Token read from the token file,
// decoded without checking its signature, checked for its time claims with a leeway,
// and split into the fields below. Its raw text is the bearer credential of every
// backend request and is never written to a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace identity {

struct TokenRestrictions {
  std::string Namespace;                 // "namespace"
  std::vector<std::string> Permissions;  // "perms"
  std::vector<std::string> Networks;     // "networks"
};

struct TokenSource {
  std::string Type;       // "type"
  std::string Namespace;  // "namespace"
  std::string Name;       // "name"
};

struct TokenOAuthApplication {
  std::string ID;         // "ID"
  std::string Namespace;  // "namespace"
  std::string Name;       // "name"
};

struct TokenOAuthClient {
  std::string ClientID;   // "clientID"
  std::string Namespace;  // "namespace"
};

// The registered claims of RFC 7519. Times are seconds since the epoch.
struct RegisteredClaims {
  std::string Issuer;                   // "iss"
  std::string Subject;                  // "sub"
  std::vector<std::string> Audience;    // "aud": one text or a list
  std::optional<int64_t> ExpiresAt;     // "exp"
  std::optional<int64_t> NotBefore;     // "nbf"
  std::optional<int64_t> IssuedAt;      // "iat"
  std::string ID;                       // "jti"
};

struct IdentityToken {
  std::vector<std::string> Identity;  // "identity": entries @key=value
  bool Refresh = false;               // "refresh"
  std::string Scope;                  // "scope"
  std::map<std::string, std::string> Opaque;       // "opaque"
  std::optional<TokenRestrictions> Restrictions;   // "restrictions"
  TokenSource Source;                              // "source"
  TokenOAuthApplication OAuthApplication;          // "oauthApplication"
  TokenOAuthClient OAuthClient;                    // "oauthClient"
  RegisteredClaims Registered;                     // "iss", "sub", "aud", "exp", "nbf", "iat", "jti"
};

// Decodes a compact JWT (header, payload, signature; base64url; JSON) without checking
// the signature or any claim, then applies the identity claims. Fails with
// "unable to parse unverified jwt: <cause>" or
// "invalid token: missing @source:type in identity claims". Pure.
[[nodiscard]] core::Result<IdentityToken> ParseUnverified(std::string_view text);

// The time-claim check of a token's registered claims, with a leeway.
struct CustomClaims {
  RegisteredClaims Registered;
  core::Duration Leeway{};

  // Fails when exp is not after now - leeway ("token is expired by 1m1s", the time
  // since exp), when iat or nbf lies after now + leeway ("token used before issued",
  // "token is not valid yet"). Several failures give the text of the last. Absent
  // claims pass. `now` is taken in whole seconds.
  [[nodiscard]] core::Error Valid(std::chrono::system_clock::time_point now) const;
};

// Decodes the registered claims again and checks them. Fails with
// "unable to parse the token with raw jwt lib: <cause>" or "invalid token: <check>". Pure.
[[nodiscard]] core::Error ValidateTokenWithLeeway(std::string_view text, core::Duration leeway,
                                                  std::chrono::system_clock::time_point now);

// The rest of the first identity entry starting with "@usertoken:name=" or
// "@apptoken:name="; empty when there is none.
std::string Principal(const IdentityToken& token);

// The organisation: the third "/"-separated part of the restrictions' namespace when it
// has more than three parts, else the rest of the first "@org=" identity entry, else "".
std::string Org(const IdentityToken& token);

struct TokenFile {
  IdentityToken token;
  std::string text;  // the file's content without surrounding white space
};

// Reads the token at `path`, parses and checks it (60 s leeway) and logs "Token
// verified" (never the token text). Fails with "unable to read token: <cause>" (also
// when paths::CheckOwnFile refuses the file),
// "unable to parse token: <cause>" or the check's error. Does file I/O.
[[nodiscard]] core::Result<TokenFile> ReadTokenFromPath(const std::string& path,
                                                        std::chrono::system_clock::time_point now);

// ReadTokenFromPath on paths::TokenFile() at the current time; fails with "unable to
// read token: <cause>" also when the token file cannot be searched for. Candidates the
// guard passes over are logged as warnings. The context is not used.
[[nodiscard]] core::Result<TokenFile> ReadTokenFromFile(const core::Context& ctx);

}  // namespace identity

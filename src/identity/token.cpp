#include "identity/token.h"

#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "logging/log.h"
#include "paths/file_guard.h"
#include "paths/paths.h"
#include "platform/fs.h"
#include "platform/localtime.h"

namespace identity {
namespace {

using json = nlohmann::json;

// A token file is a few kilobytes; anything far larger is not a token.
constexpr uint64_t kMaxTokenFileBytes = uint64_t{1} << 20;
// Numeric dates beyond this many seconds from the epoch (about year 33000) are refused.
constexpr double kMaxNumericDate = 1e12;

std::string ParseErrorText(const std::exception& e) {
  std::string what = e.what();
  // nlohmann prefixes "[json.exception.parse_error.101] ".
  if (!what.empty() && what[0] == '[') {
    auto end = what.find("] ");
    if (end != std::string::npos) what = what.substr(end + 2);
  }
  return what;
}

core::Result<json> DecodeSegment(std::string_view segment, const char* what) {
  auto raw = core::Base64UrlDecode(segment);
  if (!raw.ok()) return core::Wrap(std::string("could not base64 decode ") + what, raw.error());
  try {
    json j = json::parse(raw.value());
    if (!j.is_object()) return core::Error::New(std::string("could not JSON decode ") + what + ": not a JSON object");
    return j;
  } catch (const json::exception& e) {
    return core::Error::New(std::string("could not JSON decode ") + what + ": " + ParseErrorText(e));
  }
}

// The payload of a compact JWT, with the header checked to be a JSON object.
core::Result<json> DecodePayload(std::string_view text) {
  std::vector<std::string> parts = core::Split(text, ".");
  if (parts.size() != 3) return core::Error::New("token contains an invalid number of segments");
  auto header = DecodeSegment(parts[0], "header");
  if (!header.ok()) return core::Wrap("token is malformed", header.error());
  auto payload = DecodeSegment(parts[1], "claim");
  if (!payload.ok()) return core::Wrap("token is malformed", payload.error());
  return payload;
}

const char* Kind(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::null: return "null";
    default: return "number";
  }
}

core::Error TypeError(const std::string& key, const json& v, const char* want) {
  return core::Error::New(std::string("json: cannot unmarshal ") + Kind(v) + " into field \"" + key + "\" of type " + want);
}

// Each reader leaves `out` unchanged when the key is absent or null.
core::Error ReadString(const json& obj, const std::string& key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return TypeError(key, *it, "string");
  out = it->get<std::string>();
  return {};
}

core::Error ReadBool(const json& obj, const std::string& key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return TypeError(key, *it, "bool");
  out = it->get<bool>();
  return {};
}

core::Error ReadStrings(const json& obj, const std::string& key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return TypeError(key, *it, "[]string");
  std::vector<std::string> list;
  for (const json& e : *it) {
    if (!e.is_string()) return TypeError(key, e, "string");
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return {};
}

core::Error ReadStringMap(const json& obj, const std::string& key, std::map<std::string, std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_object()) return TypeError(key, *it, "map[string]string");
  std::map<std::string, std::string> m;
  for (auto& [k, v] : it->items()) {
    if (!v.is_string()) return TypeError(key, v, "string");
    m[k] = v.get<std::string>();
  }
  out = std::move(m);
  return {};
}

core::Error ReadObject(const json& obj, const std::string& key, const json*& out) {
  auto it = obj.find(key);
  out = nullptr;
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_object()) return TypeError(key, *it, "object");
  out = &*it;
  return {};
}

core::Error ReadNumericDate(const json& obj, const std::string& key, std::optional<int64_t>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number()) return TypeError(key, *it, "NumericDate");
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() ? it->get<uint64_t>() > uint64_t(kMaxNumericDate)
                                 : std::llabs(it->get<int64_t>()) > int64_t(kMaxNumericDate)) {
      return core::Error::New("json: numeric date \"" + key + "\" out of range");
    }
    out = it->get<int64_t>();
    return {};
  }
  double v = it->get<double>();
  if (!std::isfinite(v) || std::fabs(v) > kMaxNumericDate) {
    return core::Error::New("json: numeric date \"" + key + "\" out of range");
  }
  out = static_cast<int64_t>(std::trunc(v));  // second precision
  return {};
}

core::Error ReadRegistered(const json& obj, RegisteredClaims& r) {
  for (auto [key, field] : {std::pair{"iss", &r.Issuer}, std::pair{"sub", &r.Subject}, std::pair{"jti", &r.ID}}) {
    if (core::Error err = ReadString(obj, key, *field)) return err;
  }
  auto aud = obj.find("aud");
  if (aud != obj.end() && !aud->is_null()) {
    if (aud->is_string()) {
      r.Audience = {aud->get<std::string>()};
    } else if (core::Error err = ReadStrings(obj, "aud", r.Audience)) {
      return err;
    }
  }
  for (auto [key, field] : {std::pair{"exp", &r.ExpiresAt}, std::pair{"nbf", &r.NotBefore},
                            std::pair{"iat", &r.IssuedAt}}) {
    if (core::Error err = ReadNumericDate(obj, key, *field)) return err;
  }
  return {};
}

core::Error ReadIdentityToken(const json& obj, IdentityToken& t) {
  core::Error err;
  if ((err = ReadStrings(obj, "identity", t.Identity))) return err;
  if ((err = ReadBool(obj, "refresh", t.Refresh))) return err;
  if ((err = ReadString(obj, "scope", t.Scope))) return err;
  if ((err = ReadStringMap(obj, "opaque", t.Opaque))) return err;
  const json* sub = nullptr;
  if ((err = ReadObject(obj, "restrictions", sub))) return err;
  if (sub != nullptr) {
    TokenRestrictions r;
    if ((err = ReadString(*sub, "namespace", r.Namespace))) return err;
    if ((err = ReadStrings(*sub, "perms", r.Permissions))) return err;
    if ((err = ReadStrings(*sub, "networks", r.Networks))) return err;
    t.Restrictions = std::move(r);
  }
  if ((err = ReadObject(obj, "source", sub))) return err;
  if (sub != nullptr) {
    if ((err = ReadString(*sub, "type", t.Source.Type))) return err;
    if ((err = ReadString(*sub, "namespace", t.Source.Namespace))) return err;
    if ((err = ReadString(*sub, "name", t.Source.Name))) return err;
  }
  if ((err = ReadObject(obj, "oauthApplication", sub))) return err;
  if (sub != nullptr) {
    if ((err = ReadString(*sub, "ID", t.OAuthApplication.ID))) return err;
    if ((err = ReadString(*sub, "namespace", t.OAuthApplication.Namespace))) return err;
    if ((err = ReadString(*sub, "name", t.OAuthApplication.Name))) return err;
  }
  if ((err = ReadObject(obj, "oauthClient", sub))) return err;
  if (sub != nullptr) {
    if ((err = ReadString(*sub, "clientID", t.OAuthClient.ClientID))) return err;
    if ((err = ReadString(*sub, "namespace", t.OAuthClient.Namespace))) return err;
  }
  return ReadRegistered(obj, t.Registered);
}

void ApplyIdentityClaims(IdentityToken& t) {
  const std::pair<std::string_view, std::string*> table[] = {
      {"@source:name=", &t.Source.Name},
      {"@source:namespace=", &t.Source.Namespace},
      {"@source:type=", &t.Source.Type},
      {"@oauthapp:id=", &t.OAuthApplication.ID},
      {"@oauthapp:namespace=", &t.OAuthApplication.Namespace},
      {"@oauthapp:name=", &t.OAuthApplication.Name},
      {"@oauthclient:clientid=", &t.OAuthClient.ClientID},
      {"@oauthclient:namespace=", &t.OAuthClient.Namespace},
  };
  for (const std::string& claim : t.Identity) {
    for (const auto& [prefix, field] : table) {
      if (core::HasPrefix(claim, prefix)) {
        *field = claim.substr(prefix.size());
        break;
      }
    }
  }
}

// Go's duration text for a count of seconds, also beyond the range of nanoseconds.
std::string FormatSeconds(int64_t seconds) {
  if (std::llabs(seconds) < int64_t{9'000'000'000}) return core::FormatDuration(std::chrono::seconds(seconds));
  std::string sign = seconds < 0 ? "-" : "";
  uint64_t s = seconds < 0 ? uint64_t(-(seconds + 1)) + 1 : uint64_t(seconds);
  return sign + std::to_string(s / 3600) + "h" + std::to_string(s / 60 % 60) + "m" + std::to_string(s % 60) + "s";
}

std::string FormatUnixUTC(std::optional<int64_t> t) {
  if (!t) return "";
  std::time_t tt = static_cast<std::time_t>(*t);
  const std::tm tm = platform::UtcTm(tt);
  if (tm.tm_mday == 0) return std::to_string(*t);  // a zero tm: the time cannot be broken down
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

}  // namespace

core::Result<IdentityToken> ParseUnverified(std::string_view text) {
  auto payload = DecodePayload(text);
  if (!payload.ok()) return core::Wrap("unable to parse unverified jwt", payload.error());
  IdentityToken t;
  if (core::Error err = ReadIdentityToken(payload.value(), t)) return core::Wrap("unable to parse unverified jwt", err);
  ApplyIdentityClaims(t);
  if (t.Source.Type.empty()) return core::Error::New("invalid token: missing @source:type in identity claims");
  return t;
}

core::Error CustomClaims::Valid(std::chrono::system_clock::time_point now) const {
  const int64_t now_s = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  const long double leeway = std::chrono::duration<long double>(Leeway).count();
  core::Error result;
  auto fail = [&result](std::string text) {
    result = result ? core::Error::WithCause(std::move(text), result) : core::Error::New(std::move(text));
  };
  if (Registered.ExpiresAt && !((long double)*Registered.ExpiresAt > (long double)now_s - leeway)) {
    fail("token is expired by " + FormatSeconds(now_s - *Registered.ExpiresAt));
  }
  if (Registered.IssuedAt && (long double)*Registered.IssuedAt > (long double)now_s + leeway) {
    fail("token used before issued");
  }
  if (Registered.NotBefore && (long double)*Registered.NotBefore > (long double)now_s + leeway) {
    fail("token is not valid yet");
  }
  return result;
}

core::Error ValidateTokenWithLeeway(std::string_view text, core::Duration leeway,
                                    std::chrono::system_clock::time_point now) {
  CustomClaims claims;
  claims.Leeway = leeway;
  auto payload = DecodePayload(text);
  core::Error err = payload.ok() ? ReadRegistered(payload.value(), claims.Registered) : payload.error();
  if (err) return core::Wrap("unable to parse the token with raw jwt lib", err);
  if (core::Error invalid = claims.Valid(now)) return core::Wrap("invalid token", invalid);
  return {};
}

std::string Principal(const IdentityToken& token) {
  for (const std::string& claim : token.Identity) {
    for (std::string_view prefix : {"@usertoken:name=", "@apptoken:name="}) {
      if (core::HasPrefix(claim, prefix)) return claim.substr(prefix.size());
    }
  }
  return "";
}

std::string Org(const IdentityToken& token) {
  if (token.Restrictions) {
    std::vector<std::string> parts = core::Split(token.Restrictions->Namespace, "/");
    if (parts.size() > 3) return parts[2];
  }
  for (const std::string& claim : token.Identity) {
    if (core::HasPrefix(claim, "@org=")) return claim.substr(5);
  }
  return "";
}

core::Result<TokenFile> ReadTokenFromPath(const std::string& path, std::chrono::system_clock::time_point now) {
  if (core::Error err = paths::CheckOwnFile(path)) return core::Wrap("unable to read token", err);
  auto data = platform::LocalFileSystem().ReadFile(path, kMaxTokenFileBytes);
  if (!data.ok()) return core::Wrap("unable to read token", data.error());
  TokenFile out;
  out.text = std::string(core::TrimSpace(data.value()));
  auto token = ParseUnverified(out.text);
  if (!token.ok()) return core::Wrap("unable to parse token", token.error());
  out.token = std::move(token.value());
  if (core::Error err = ValidateTokenWithLeeway(out.text, std::chrono::seconds(60), now)) return err;
  const RegisteredClaims& r = out.token.Registered;
  logging::Info("Token verified", {{"file", path},
                                   {"principal", Principal(out.token)},
                                   {"exp", FormatUnixUTC(r.ExpiresAt)},
                                   {"iss", r.Issuer},
                                   {"aud", r.Audience}});
  logging::Debug("Token claims", {{"claims", out.token.Identity}});
  return out;
}

core::Result<TokenFile> ReadTokenFromFile(const core::Context& /*ctx*/) {
  std::vector<core::Error> refused;
  auto path = paths::TokenFile(&refused);
  for (const core::Error& err : refused) logging::Warn("Ignoring token file that others may change", {{"err", err}});
  if (!path.ok()) return core::Wrap("unable to read token", path.error());
  return ReadTokenFromPath(*path, std::chrono::system_clock::now());
}

}  // namespace identity

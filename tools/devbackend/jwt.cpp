#include "jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>

#include "core/strings.h"

namespace devbackend {

using core::Base64UrlDecode;
using core::Base64UrlEncode;
namespace {

std::string Sign(std::string_view input, std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

}  // namespace

std::string MintHS256(const nlohmann::json& claims, std::string_view key) {
  std::string input = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlEncode(claims.dump());
  return input + "." + Base64UrlEncode(Sign(input, key));
}

core::Result<nlohmann::json> VerifyHS256(std::string_view token, std::string_view key,
                                         std::chrono::system_clock::time_point now) {
  size_t d1 = token.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    return core::Error::New("token is malformed");
  }
  auto header_raw = Base64UrlDecode(token.substr(0, d1));
  auto payload_raw = Base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1));
  auto sig = Base64UrlDecode(token.substr(d2 + 1));
  if (!header_raw.ok() || !payload_raw.ok() || !sig.ok()) return core::Error::New("token is malformed");
  auto header = nlohmann::json::parse(header_raw.value(), nullptr, false);
  if (!header.is_object() || header.value("alg", "") != "HS256") return core::Error::New("token algorithm is not HS256");
  std::string expected = Sign(token.substr(0, d2), key);
  if (sig->size() != expected.size() || CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0) {
    return core::Error::New("token signature is invalid");
  }
  auto claims = nlohmann::json::parse(payload_raw.value(), nullptr, false);
  if (!claims.is_object()) return core::Error::New("token claims are not a JSON object");
  const double t = std::chrono::duration<double>(now.time_since_epoch()).count();
  if (claims.contains("exp")) {
    if (!claims["exp"].is_number()) return core::Error::New("token exp is not a number");
    if (!(claims["exp"].get<double>() > t)) return core::Error::New("token is expired");
  }
  if (claims.contains("nbf")) {
    if (!claims["nbf"].is_number()) return core::Error::New("token nbf is not a number");
    if (claims["nbf"].get<double>() > t) return core::Error::New("token is not valid yet");
  }
  return claims;
}

}  // namespace devbackend

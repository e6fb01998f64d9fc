// HMAC-SHA256 signed compact JSON Web Tokens, minted and checked by the development
// backend.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace devbackend {

// Header {"alg":"HS256","typ":"JWT"}, the given claims, signed with `key`.
std::string MintHS256(const nlohmann::json& claims, std::string_view key);

// Checks the form, the algorithm (HS256 only), the signature and the time claims
// ("exp" must lie after `now`, "nbf" not after it). Returns the claims or the reason.
[[nodiscard]] core::Result<nlohmann::json> VerifyHS256(std::string_view token, std::string_view key,
                                                       std::chrono::system_clock::time_point now);

}  // namespace devbackend

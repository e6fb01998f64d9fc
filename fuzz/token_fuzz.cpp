// The identity token: decoded without its signature, checked for its time claims, and
// the principal and organisation the run takes from it; the decoded claims are carried
// in the backend's principal record and encoded.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "identity/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FormatLogsIntoNothing();
  const std::string_view text = fuzzing::AsText(data, size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  auto token = identity::ParseUnverified(text);
  core::Error check = identity::ValidateTokenWithLeeway(text, std::chrono::seconds(60), now);
  if (check) logging::Debug("Token rejected", {{"err", check}});
  if (!token.ok()) return 0;

  backend::Principal principal = backend::NewPrincipal();
  principal.TokenName = identity::Principal(*token);
  principal.TokenID = token->Registered.ID;
  principal.Claims = token->Identity;
  principal.Teams = {identity::Org(*token)};
  (void)jsonmodel::Encode(jsonmodel::kContentTypeJSON, principal);
  logging::Debug("Token decoded", {{"issuer", token->Registered.Issuer}, {"principal", principal.TokenName},
                                   {"org", principal.Teams.front()}, {"identity", token->Identity}});
  return 0;
}

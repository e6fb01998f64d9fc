// What a run learns from the backend at its start: the backend information document
// (fetched from the token's issuer), then the agent configuration and the OS probes
// (fetched from the backend the document names), gathered into one Configuration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http_client.h"
#include "backend/protocol.h"
#include "backend/records.h"
#include "core/context.h"
#include "core/error.h"
#include "identity/token.h"

namespace backend {

// The backend information document ("/.well-known/quorvel/my-zuno.json").
struct Info {
  std::string CAs;   // "CAs"
  int64_t Port = 0;  // "port"; 0 or less: no port is appended
  std::string URL;   // "url"
};

// Reads an information document: the first JSON value of `body`, keys matched without
// regard to letter case, unknown keys ignored. Pure.
[[nodiscard]] core::Result<Info> ParseInfo(std::string_view body);

// The document's text for the log: {"CAs":...,"port":...,"url":...}.
std::string String(const Info& info);

struct ProxyAuthBasic {
  std::string Username;
  std::string Password;
};

struct ProxyAuth {
  std::optional<ProxyAuthBasic> Basic;
};

// Header name (canonical form) -> values.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// Settings of the tunnel's HTTP proxy.
struct ProxyConfig {
  std::string URL;
  std::optional<backend::TLSConfig> TLSConfig;  // always absent here
  HeaderMap ConnectHeaders;
  ProxyAuth Auth;
};

struct Configuration {
  std::optional<AgentConfig> Agent;
  OSProbesList OSProbes;
  // The backend base address for every later request.
  std::string ProxyURL;
  std::string CAs;
  std::string ListeningHostPort;
  std::string ListeningHostPortShim;
  std::string PAC;
  bool TunnelEnabled = false;
  std::optional<ProxyConfig> TunnelProxy;
};

// "x-custom-header" -> "X-Custom-Header": the first letter and every letter after "-"
// upper case, the other letters lower case. A name holding a space or another byte
// that is not a token character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// The base address of the backend: the document's URL, followed by ":<port>" when the
// port is positive.
std::string BackendURL(const Info& info);

// One information request: GET <api, trimmed>/.well-known/quorvel/my-zuno.json with
// only "Authorization", bound to `ctx` (no deadline of its own). Fails with the
// request errors of SendCall, the status rules of CheckStatus (200), or
// "unable to decode zuno info: <cause>". Blocks.
[[nodiscard]] core::Result<Info> GetZunoInfo(const core::Context& ctx, const std::string& api_url,
                                             const std::string& token, const Client& client);

// GetZunoInfo with retries: four attempts of 15 s each with the fetch rule and the
// records "Communication with backend zuno api restored", "Unable to communicate with
// backend zuno api. Retrying" and "Unable to contact backend zuno api". Blocks.
Fetched<Info> GetMyZunoInfo(const core::Context& ctx, const std::string& api_url, const std::string& token,
                            const Client& client, const RetryRule& rule = FetchRetryRule(RunRetryPolicy()));

// The client of the three start-up requests: the run's TLS settings, and redirects
// that carry every header of the request along (never from https to http).
ClientOptions StartupClientOptions(const TLSConfig& tls);

// What a failed start-up fetch is wrapped in: the information document, the agent
// configuration, the OS probes.
inline constexpr std::string_view kInfoFetchFailed = "unable to get zuno info";
inline constexpr std::string_view kAgentConfigFetchFailed = "unable to get agent config";
inline constexpr std::string_view kOSProbesFetchFailed = "unable to get agent scanner config";

// The configuration of the three start-up answers: the agent configuration, the probes,
// the backend address (BackendURL), the CAs and the tunnel proxy settings (the other
// fields left empty). Pure.
Configuration NewConfiguration(const Info& info, std::optional<AgentConfig> agent, OSProbesList probes);

// The configuration from the backend: information document, agent configuration, OS
// probes, backend address and tunnel proxy settings (the other fields left empty).
// `agent_name` is the discovery-user value of the two backend fetches; of `token` only
// the issuer is used; `token_text` is the bearer credential. Fails with
// "unable to get zuno info: <first error>", "unable to get agent config: <first error>"
// or "unable to get agent scanner config: <first error>". Blocks for the requests and
// their retries.
[[nodiscard]] core::Result<Configuration> Get(const core::Context& ctx, const std::string& agent_name,
                                              const TLSConfig& tls, const identity::IdentityToken& token,
                                              const std::string& token_text, const RetryRule& rule = FetchRetryRule(RunRetryPolicy()));

}  // namespace backend

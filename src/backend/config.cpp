#include "backend/config.h"

#include <cmath>

#include "core/strings.h"
#include "jsonmodel/json.h"
#include "logging/log.h"

namespace backend {
namespace {

using jsonmodel::Json;

const Json* FindKey(const Json& obj, std::string_view key) {
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (core::EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

core::Result<Info> ParseInfo(std::string_view body) {
  auto tree = jsonmodel::ParseFirst(body);
  if (!tree.ok()) return tree.error();
  Info info;
  const Json& j = tree.value();
  if (j.is_null()) return info;
  if (!j.is_object()) return jsonmodel::KindError(j, "object");
  if (const Json* v = FindKey(j, "CAs"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return jsonmodel::KindError(*v, "string");
    info.CAs = v->get<std::string>();
  }
  if (const Json* v = FindKey(j, "url"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return jsonmodel::KindError(*v, "string");
    info.URL = v->get<std::string>();
  }
  if (const Json* v = FindKey(j, "port"); v != nullptr && !v->is_null()) {
    if (v->is_number_unsigned()) {
      if (v->get<uint64_t>() > uint64_t(INT64_MAX)) return core::Error::New("json: port out of range");
      info.Port = static_cast<int64_t>(v->get<uint64_t>());
    } else if (v->is_number_integer()) {
      info.Port = v->get<int64_t>();
    } else {
      return jsonmodel::KindError(*v, "integer");
    }
  }
  return info;
}

std::string String(const Info& info) {
  Json j = Json::object();
  if (!info.CAs.empty()) j["CAs"] = info.CAs;
  j["port"] = info.Port;
  j["url"] = info.URL;
  auto text = jsonmodel::Dump(j);
  return text.ok() ? text.value() : std::string();
}

std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string BackendURL(const Info& info) {
  if (info.Port > 0) return info.URL + ":" + std::to_string(info.Port);
  return info.URL;
}

namespace {

Attempted<Info> GetZunoInfoAttempt(const core::Context& ctx, const std::string& api_url, const std::string& token,
                                   const Client& client, core::Duration timeout) {
  Call call{"GET", TrimmedURL(api_url, kInfoPath), token, std::nullopt, "", timeout};
  Exchanged ex = Exchange(ctx, client, call, {200}, 200);
  if (ex.err) return {ex};
  auto info = ParseInfo(ex.response.body);
  if (!info.ok()) {
    return {AttemptResult{core::Wrap("unable to decode zuno info", info.error()), AttemptClass::kFinal, std::nullopt}};
  }
  return {AttemptResult{}, std::move(info.value())};
}

}  // namespace

core::Result<Info> GetZunoInfo(const core::Context& ctx, const std::string& api_url, const std::string& token,
                               const Client& client) {
  auto a = GetZunoInfoAttempt(ctx, api_url, token, client, core::Duration::max());
  if (a.result.err) return a.result.err;
  return std::move(a.value);
}

Fetched<Info> GetMyZunoInfo(const core::Context& ctx, const std::string& api_url, const std::string& token,
                            const Client& client, const RetryRule& rule) {
  Fetched<Info> out = FetchWithRetry<Info>(
      ctx, rule,
      LogHooks(RetryLog{"Communication with backend zuno api restored",
                        "Unable to communicate with backend zuno api. Retrying", "Unable to contact backend zuno api",
                        api_url}),
      [&](const core::Context& attemptCtx) {
        return GetZunoInfoAttempt(attemptCtx, api_url, token, client, AttemptTimeout());
      });
  if (out.ok()) logging::Debug("My Zuno information", {{"info", String(out.value)}});
  return out;
}

ClientOptions StartupClientOptions(const TLSConfig& tls) {
  ClientOptions opts;
  opts.tls = tls;
  opts.redirects = RedirectPolicy::kCopyHeaders;
  return opts;
}

Configuration NewConfiguration(const Info& info, std::optional<AgentConfig> agent, OSProbesList probes) {
  Configuration out;
  out.Agent = std::move(agent);
  out.OSProbes = std::move(probes);
  out.ProxyURL = BackendURL(info);
  out.CAs = info.CAs;
  out.TunnelEnabled = out.Agent && out.Agent->TunnelEnabled;
  if (out.TunnelEnabled && !out.Agent->TunnelProxyURL.empty()) {
    ProxyConfig proxy;
    proxy.URL = out.Agent->TunnelProxyURL;
    for (const auto& [name, value] : out.Agent->TunnelProxyHeaders) {
      proxy.ConnectHeaders[CanonicalHeaderKey(name)] = {value};
    }
    if (out.Agent->TunnelProxyAuth && out.Agent->TunnelProxyAuth->Basic) {
      proxy.Auth.Basic = ProxyAuthBasic{out.Agent->TunnelProxyAuth->Basic->Username,
                                        out.Agent->TunnelProxyAuth->Basic->Password};
    }
    out.TunnelProxy = std::move(proxy);
  }
  return out;
}

core::Result<Configuration> Get(const core::Context& ctx, const std::string& agent_name, const TLSConfig& tls,
                                const identity::IdentityToken& token, const std::string& token_text,
                                const RetryRule& rule) {
  Client client(StartupClientOptions(tls));

  auto info = GetMyZunoInfo(ctx, token.Registered.Issuer, token_text, client, rule);
  if (!info.ok()) return core::Wrap(kInfoFetchFailed, info.errors.front());
  logging::Debug("Configuration information", {{"zuno", String(info.value)}});

  const std::string base = BackendURL(info.value);
  auto agent = GetConfig(ctx, agent_name, base, token_text, client, rule);
  if (!agent.ok()) return core::Wrap(kAgentConfigFetchFailed, agent.errors.front());
  auto probes = GetOSProbes(ctx, agent_name, base, token_text, client, rule);
  if (!probes.ok()) return core::Wrap(kOSProbesFetchFailed, probes.errors.front());
  logging::Debug("Configuration agent", {{"agent-config", agent.value ? agent.value->String() : std::string("<nil>")},
                                         {"os-probes", String(probes.value)}});

  return NewConfiguration(info.value, std::move(agent.value), std::move(probes.value));
}

}  // namespace backend

#include "scanner/internal/mcp_files.h"

#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "logging/log.h"
#include "scanner/internal/config_readers.h"
#include "scanner/internal/paths.h"

namespace scanner {
namespace {

using json = nlohmann::json;

// Finds `key` in an object: exactly, or (when `exact` is false and no exact member
// exists) the first member equal to it without regard to case.
const json* Member(const json& obj, std::string_view key, bool exact) {
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  if (exact) return nullptr;
  for (auto m = obj.begin(); m != obj.end(); ++m) {
    if (core::EqualFold(m.key(), key)) return &m.value();
  }
  return nullptr;
}

core::Error KindError(std::string_view key, std::string_view want, const json& got) {
  return core::Error::New("cannot decode '" + std::string(key) + "': expected " + std::string(want) + ", found " +
                      got.type_name());
}

// The text of a value where a text is expected: a text as it is, a number or a boolean
// as its JSON text, null as nothing; nullopt for a list or an object.
std::optional<std::string> TextOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::string();
  if (v.is_boolean() || v.is_number()) return v.dump();
  return std::nullopt;
}

core::Error DecodeText(const json& obj, std::string_view key, bool exact, std::string& out) {
  const json* v = Member(obj, key, exact);
  if (v == nullptr || v->is_null()) return core::Error();
  auto text = TextOf(*v);
  if (!text) return KindError(key, "text", *v);
  out = std::move(*text);
  return core::Error();
}

core::Error DecodeArgs(const json& v, std::vector<std::string>& out) {
  if (v.is_null()) return core::Error();
  if (!v.is_array()) return KindError("args", "a list", v);
  out.clear();
  for (const json& item : v) {
    auto text = TextOf(item);
    if (!text) return KindError("args", "text", item);
    out.push_back(std::move(*text));
  }
  return core::Error();
}

core::Error DecodeEnv(const json& v, std::map<std::string, std::string>& out) {
  if (v.is_null()) return core::Error();
  if (!v.is_object()) return KindError("env", "an object", v);
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto text = TextOf(*it);
    if (!text) return KindError("env", "text", *it);
    out[it.key()] = std::move(*text);
  }
  return core::Error();
}

// Decodes one server record; nullopt for a null entry. Numbers and booleans are taken
// as text where a text is expected; any other wrong kind fails the record.
core::Result<std::optional<MCPServer>> DecodeServer(std::string_view name, const json& v, bool exact) {
  if (v.is_null()) return std::optional<MCPServer>();
  if (!v.is_object()) return KindError(name, "an object", v);
  MCPServer s;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"name", &s.name},
                            {"type", &s.type},
                            {"url", &s.url},
                            {"baseUrl", &s.baseUrl},
                            {"baseURL", &s.baseURL},
                            {"serverUrl", &s.serverUrl},
                            {"uri", &s.uri},
                            {"httpUrl", &s.httpUrl}}) {
    if (auto err = DecodeText(v, key, exact, *field)) return err;
  }
  if (const json* t = Member(v, "transport", exact); t != nullptr && !t->is_null()) {
    if (!t->is_object()) return KindError("transport", "an object", *t);
    if (auto err = DecodeText(*t, "url", exact, s.transportURL)) return err;
  }
  // The command is a text, or (one editor's older form) an object holding the program
  // under "path" with its own arguments and environment.
  std::vector<std::string> commandArgs;
  if (const json* c = Member(v, "command", exact); c != nullptr && c->is_object()) {
    if (auto err = DecodeText(*c, "path", exact, s.command)) return err;
    if (const json* a = Member(*c, "args", exact); a != nullptr) {
      if (auto err = DecodeArgs(*a, commandArgs)) return err;
    }
    if (const json* e = Member(*c, "env", exact); e != nullptr) {
      if (auto err = DecodeEnv(*e, s.env)) return err;
    }
  } else if (auto err = DecodeText(v, "command", exact, s.command)) {
    return err;
  }
  if (const json* a = Member(v, "args", exact); a != nullptr) {
    if (auto err = DecodeArgs(*a, s.args)) return err;
  }
  if (s.args.empty()) s.args = std::move(commandArgs);
  if (const json* e = Member(v, "env", exact); e != nullptr) {
    if (auto err = DecodeEnv(*e, s.env)) return err;
  }
  for (const char* marker : {"docker", "dockerComposeFile", "compose", "container"}) {
    const json* m = Member(v, marker, exact);
    if (m != nullptr && !m->is_null()) s.containerMarker = true;
  }
  return std::optional<MCPServer>(std::move(s));
}

using ServerList = std::vector<std::pair<std::string, MCPServer>>;

// Decodes an object from server name to record; null entries are left out, and so is
// a record that cannot be decoded (with a debug record): it costs only itself.
ServerList DecodeServerMap(std::string_view path, const json& obj, bool exact = true) {
  ServerList out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    auto s = DecodeServer(it.key(), it.value(), exact);
    if (!s.ok()) {
      logging::Debug("Skipping MCP server that cannot be decoded",
                     {{"path", std::string(path)}, {"name", it.key()}, {"err", s.error()}});
      continue;
    }
    if (s->has_value()) out.emplace_back(it.key(), std::move(**s));
  }
  return out;
}

// The server object under `key` of `obj`: nullopt when absent or null.
core::Result<std::optional<ServerList>> DecodeServersAt(std::string_view path, const json& obj, std::string_view key) {
  const json* v = Member(obj, key, true);
  if (v == nullptr || v->is_null()) return std::optional<ServerList>();
  if (!v->is_object()) return KindError(key, "an object", *v);
  return std::optional<ServerList>(DecodeServerMap(path, *v));
}

// The servers of the per-project sections of a user-scope file: "projects" maps a
// project folder to an object whose "mcpServers" holds servers. A section of another
// shape is passed over.
ServerList DecodeProjectServers(std::string_view path, const json& top) {
  ServerList out;
  const json* projects = Member(top, "projects", true);
  if (projects == nullptr || !projects->is_object()) return out;
  for (auto it = projects->begin(); it != projects->end(); ++it) {
    if (!it->is_object()) continue;
    auto servers = DecodeServersAt(path, *it, "mcpServers");
    if (!servers.ok() || !servers->has_value()) continue;
    for (auto& entry : **servers) out.push_back(std::move(entry));
  }
  return out;
}

// The parts of a JSON MCP file that ParseJSONFile reads: the server sections, and of a
// user file's per-project sections only their servers (the rest of a project's record,
// its history, can be most of the file).
constexpr internal::JsonPath kServerSections[] = {
    {{"mcpServers"}}, {{"servers"}}, {{"mcp", "servers"}}, {{"context_servers"}}, {{"projects", "*", "mcpServers"}},
};

core::Result<json> ParseJSON(std::string_view text, std::span<const internal::JsonPath> keep = {}) {
  return internal::ParseBoundedJSON(text, keep, kMaxNestingDepth);
}

core::Error DecodeError(std::string_view path, const core::Error& cause) {
  return core::Wrap("unable to decode MCP file '" + std::string(path) + "'", cause);
}

// The top level of a JSON file with comments, built as far as `keep` says (empty: all):
// an object, or an empty one for null. Fails on malformed JSON, a document past the
// readers' budget or a top level of another kind.
core::Result<json> ParseTopObject(std::string_view path, std::string_view text,
                                  std::span<const internal::JsonPath> keep = {}) {
  auto doc = ParseJSON(text, keep);
  if (!doc.ok()) return DecodeError(path, doc.error());
  if (doc->is_null()) return json::object();
  if (!doc->is_object()) return DecodeError(path, KindError("top level", "an object", *doc));
  return std::move(*doc);
}

// Whether a file named `path` may map server names to records at its top level.
bool MayBeBareObject(std::string_view path) { return core::ToLower(BaseName(path)).find("mcp.json") != std::string::npos; }

core::Result<MCPFileServers> ParseJSONFile(std::string_view path, std::string_view text) {
  auto parsed = ParseTopObject(path, text, MayBeBareObject(path) ? std::span<const internal::JsonPath>()
                                                                     : std::span<const internal::JsonPath>(kServerSections));
  if (!parsed.ok()) return parsed.error();
  const json& top = *parsed;

  auto first = DecodeServersAt(path, top, "mcpServers");
  if (!first.ok()) return DecodeError(path, first.error());
  auto second = DecodeServersAt(path, top, "servers");
  if (!second.ok()) return DecodeError(path, second.error());
  std::optional<ServerList> third;
  if (const json* mcp = Member(top, "mcp", true); mcp != nullptr && !mcp->is_null()) {
    if (!mcp->is_object()) return DecodeError(path, KindError("mcp", "an object", *mcp));
    auto inner = DecodeServersAt(path, *mcp, "servers");
    if (!inner.ok()) return DecodeError(path, inner.error());
    third = std::move(*inner);
  }
  auto fourth = DecodeServersAt(path, top, "context_servers");
  if (!fourth.ok()) return DecodeError(path, fourth.error());
  ServerList projects = DecodeProjectServers(path, top);

  MCPFileServers out;
  for (auto* list : {&first.value(), &second.value(), &third, &fourth.value()}) {
    if (list->has_value() && !(*list)->empty()) {
      out.servers = std::move(**list);
      break;
    }
  }
  if (!out.servers.empty() || !projects.empty()) {
    for (auto& entry : projects) out.servers.push_back(std::move(entry));
    return out;
  }
  const bool allAbsent = !first->has_value() && !second->has_value() && !third.has_value() && !fourth->has_value();
  if (!allAbsent || !MayBeBareObject(path)) return out;

  // A file named like an MCP file may map server names to records at its top level.
  out.servers = DecodeServerMap(path, top);
  out.bareObject = true;
  return out;
}

// The servers of a YAML "mcpServers" list in `doc` (a mapping, or null): each named
// record under its name, a later record of a name replacing an earlier one.
core::Result<ServerList> DecodeYAMLServerList(std::string_view path, const json& doc) {
  ServerList out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return KindError("top level", "a mapping", doc);
  const json* list = Member(doc, "mcpServers", false);
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return KindError("mcpServers", "a list", *list);
  std::map<std::string, MCPServer> byName;
  for (const json& item : *list) {
    auto s = DecodeServer("mcpServers", item, false);
    if (!s.ok()) {
      logging::Debug("Skipping MCP server that cannot be decoded", {{"path", std::string(path)}, {"err", s.error()}});
      continue;
    }
    if (!s->has_value() || (*s)->name.empty()) continue;
    std::string name = (*s)->name;
    byName[name] = std::move(**s);
  }
  for (auto& [name, server] : byName) out.emplace_back(name, std::move(server));
  return out;
}

core::Result<MCPFileServers> ParseYAMLFile(std::string_view path, std::string_view text) {
  auto doc = internal::YamlToJSON(text, kMaxNestingDepth);
  if (!doc.ok()) return DecodeError(path, doc.error());
  auto servers = DecodeYAMLServerList(path, *doc);
  if (!servers.ok()) return DecodeError(path, servers.error());
  return MCPFileServers{std::move(*servers), false};
}

core::Result<MCPFileServers> ParseTOMLFile(std::string_view path, std::string_view text) {
  auto toml = internal::ReadTomlMCP(text, kMaxNestingDepth);
  if (!toml.ok()) return DecodeError(path, toml.error());
  MCPFileServers out;
  if (toml->mcpServersText.has_value() && !toml->mcpServersText->empty()) {
    auto fromText = ParseJSONFile(path, *toml->mcpServersText);
    if (!fromText.ok()) return fromText.error();
    out = std::move(*fromText);
  }
  // The tables of CLI agents: [mcp_servers.NAME] with command, args, env, url.
  if (toml->serverTables.is_object()) {
    for (auto& entry : DecodeServerMap(path, toml->serverTables)) out.servers.push_back(std::move(entry));
  }
  return out;
}

// Moves member `from` of `record` to `to` when `to` is not there: the adapters below
// rewrite a tool's own spelling of a server record into the common one.
void Rename(json& record, const char* from, const char* to) {
  auto it = record.find(from);
  if (it == record.end() || record.contains(to)) return;
  json value = std::move(*it);
  record.erase(from);
  record[to] = std::move(value);
}

// Decodes the servers of `obj` (name to record) after `adapt` rewrote each record; a
// record that is not an object, or that `adapt` drops (nullopt), costs only itself.
template <typename Adapt>
ServerList DecodeAdaptedServerMap(std::string_view path, const json& obj, bool exact, Adapt adapt) {
  ServerList out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!it->is_object()) {
      logging::Debug("Skipping MCP server that cannot be decoded",
                     {{"path", std::string(path)}, {"name", it.key()}, {"err", KindError(it.key(), "an object", *it)}});
      continue;
    }
    std::optional<json> record = adapt(*it);
    if (!record) continue;
    json one = json::object();
    one[it.key()] = std::move(*record);
    for (auto& entry : DecodeServerMap(path, one, exact)) out.push_back(std::move(entry));
  }
  return out;
}

// Goose: "extensions" maps a name to {type, cmd, args, envs, uri, enabled}. Built-in
// and platform extensions run inside the application and are not MCP servers; a
// disabled one is still configured and is reported. Also reads an "mcpServers" list.
core::Result<MCPFileServers> ParseGooseFile(std::string_view path, std::string_view text) {
  auto doc = internal::YamlToJSON(text, kMaxNestingDepth);
  if (!doc.ok()) return DecodeError(path, doc.error());
  auto listed = DecodeYAMLServerList(path, *doc);
  if (!listed.ok()) return DecodeError(path, listed.error());
  MCPFileServers out{std::move(*listed), false};
  const json* extensions = Member(*doc, "extensions", false);
  if (extensions == nullptr || extensions->is_null()) return out;
  if (!extensions->is_object()) return DecodeError(path, KindError("extensions", "a mapping", *extensions));
  auto adapt = [](const json& ext) -> std::optional<json> {
    json record = ext;
    if (const json* type = Member(record, "type", false); type != nullptr && type->is_string()) {
      const std::string t = core::ToLower(type->get<std::string>());
      if (t == "builtin" || t == "platform") return std::nullopt;
    }
    Rename(record, "cmd", "command");
    Rename(record, "envs", "env");
    return record;
  };
  for (auto& entry : DecodeAdaptedServerMap(path, *extensions, false, adapt)) out.servers.push_back(std::move(entry));
  return out;
}

// opencode: "mcp" maps a name to {type: local, command: [program, args...],
// environment} or {type: remote, url}; the form "mcp.servers.NAME" is read as well.
core::Result<MCPFileServers> ParseOpencodeFile(std::string_view path, std::string_view text) {
  auto doc = ParseTopObject(path, text);
  if (!doc.ok()) return doc.error();
  MCPFileServers out;
  const json* mcp = Member(*doc, "mcp", true);
  if (mcp == nullptr || mcp->is_null()) return out;
  if (!mcp->is_object()) return DecodeError(path, KindError("mcp", "an object", *mcp));
  if (const json* servers = Member(*mcp, "servers", true); servers != nullptr && servers->is_object()) {
    out.servers = DecodeServerMap(path, *servers);
    return out;
  }
  auto adapt = [](const json& entry) -> std::optional<json> {
    json record = entry;
    if (auto c = record.find("command"); c != record.end() && c->is_array() && !c->empty() && !record.contains("args")) {
      json args = json::array();
      for (size_t i = 1; i < c->size(); ++i) args.push_back((*c)[i]);
      json program = (*c)[0];
      *c = std::move(program);
      record["args"] = std::move(args);
    }
    Rename(record, "environment", "env");
    return record;
  };
  out.servers = DecodeAdaptedServerMap(path, *mcp, true, adapt);
  return out;
}

// Crush: "mcp" maps a name to a common server record ({type: stdio, command, args,
// env} or {type: http/sse, url, headers}); a disabled server is still configured and is
// reported.
core::Result<MCPFileServers> ParseCrushFile(std::string_view path, std::string_view text) {
  auto doc = ParseTopObject(path, text);
  if (!doc.ok()) return doc.error();
  auto servers = DecodeServersAt(path, *doc, "mcp");
  if (!servers.ok()) return DecodeError(path, servers.error());
  MCPFileServers out;
  if (*servers) out.servers = std::move(**servers);
  return out;
}

// A desktop extension's "manifest.json": one server, named by the manifest's "name",
// started as "server"."mcp_config" says. A manifest without one (a browser
// extension's, say) holds no server.
core::Result<MCPFileServers> ParseExtensionManifest(std::string_view path, std::string_view text) {
  auto doc = ParseTopObject(path, text);
  if (!doc.ok()) return doc.error();
  MCPFileServers out;
  const json* name = Member(*doc, "name", true);
  const json* server = Member(*doc, "server", true);
  if (name == nullptr || !name->is_string() || name->get<std::string>().empty() || server == nullptr ||
      !server->is_object()) {
    return out;
  }
  const json* config = Member(*server, "mcp_config", true);
  if (config == nullptr || !config->is_object()) return out;
  json one = json::object();
  one[name->get<std::string>()] = *config;
  out.servers = DecodeServerMap(path, one);
  return out;
}

// Whether the file name `base` (lower case) ends in one of `suffixes`.
bool EndsWithAny(std::string_view base, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view s : suffixes) {
    if (base.size() >= s.size() && base.substr(base.size() - s.size()) == s) return true;
  }
  return false;
}

bool IsAny(std::string_view base, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (base == n) return true;
  }
  return false;
}

// The decoders of MCP files, the first whose `reads` accepts the file's lower-case
// name wins; the last reads any file. A tool's new format is one row here.
const MCPDecoder kMCPDecoders[] = {
    {"extension-manifest", [](std::string_view b) { return b == "manifest.json"; }, ParseExtensionManifest},
    {"opencode", [](std::string_view b) { return IsAny(b, {"opencode.json", "opencode.jsonc"}); }, ParseOpencodeFile},
    {"goose", [](std::string_view b) { return IsAny(b, {"config.yaml", "config.yml"}); }, ParseGooseFile},
    {"crush", [](std::string_view b) { return IsAny(b, {"crush.json", ".crush.json"}); }, ParseCrushFile},
    {"toml", [](std::string_view b) { return EndsWithAny(b, {".toml"}); }, ParseTOMLFile},
    {"yaml", [](std::string_view b) { return EndsWithAny(b, {".yaml", ".yml"}); }, ParseYAMLFile},
    {"json", [](std::string_view) { return true; }, ParseJSONFile},
};

}  // namespace

core::Result<std::string> StandardizeJSON(std::string_view text) {
  std::string out(text);
  auto checked = internal::CleanJSON(out, out.data(), kMaxNestingDepth);
  if (!checked.ok()) return checked.error();
  return out;
}

const MCPDecoder& MCPDecoderFor(std::string_view path) {
  const std::string base = core::ToLower(BaseName(path));
  for (const MCPDecoder& d : kMCPDecoders) {
    if (d.reads(base)) return d;
  }
  return kMCPDecoders[std::size(kMCPDecoders) - 1];
}

core::Result<MCPFileServers> ParseMCPFile(std::string_view path, std::string_view content) {
  return MCPDecoderFor(path).decode(path, content);
}

std::pair<std::string, bool> MCPType(std::string_view name, const MCPServer& s) {
  const std::string type = core::ToLower(s.type);
  for (std::string_view remote : kRemoteTypes) {
    if (type == remote) return {"Remote", true};
  }
  if (!s.url.empty() || !s.baseUrl.empty() || !s.baseURL.empty() || !s.transportURL.empty() ||
      !s.serverUrl.empty() || !s.httpUrl.empty() || !s.uri.empty()) {
    return {"Remote", true};
  }
  const bool runs = !s.command.empty() || !s.args.empty();
  if (runs) {
    auto containerish = [](std::string_view v) {
      for (std::string_view word : {"docker", "podman", "colima", "compose"}) {
        if (v.find(word) != std::string_view::npos) return true;
      }
      return false;
    };
    bool container = containerish(s.command);
    for (const auto& a : s.args) container = container || containerish(a);
    for (const auto& [k, v] : s.env) container = container || containerish(v);
    return {container ? "Container" : "Local", true};
  }
  if (s.containerMarker) return {"Container", true};
  logging::Debug("Defaulting MCP server to local", {{"name", name}});
  return {"Local", false};
}

}  // namespace scanner

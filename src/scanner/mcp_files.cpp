#include "scanner/mcp_files.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "logging/log.h"
#include "scanner/internal/config_readers.h"
#include "scanner/paths.h"

namespace scanner {
namespace {

using json = nlohmann::json;

enum class Format { JSON, YAML, TOML };

Format FormatOf(std::string_view path) {
  std::string ext = core::ToLower(Extension(path));
  if (ext == ".toml") return Format::TOML;
  if (ext == ".yaml") return Format::YAML;
  return Format::JSON;
}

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
core::Result<std::optional<mcpServer>> DecodeServer(std::string_view name, const json& v, bool exact) {
  if (v.is_null()) return std::optional<mcpServer>();
  if (!v.is_object()) return KindError(name, "an object", v);
  mcpServer s;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"name", &s.name},
                            {"type", &s.type},
                            {"url", &s.url},
                            {"baseUrl", &s.baseUrl},
                            {"baseURL", &s.baseURL},
                            {"serverUrl", &s.serverUrl},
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
  return std::optional<mcpServer>(std::move(s));
}

using ServerList = std::vector<std::pair<std::string, mcpServer>>;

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

core::Result<json> ParseJSON(std::string_view text) {
  auto clean = standardizeJSON(text);
  if (!clean.ok()) return clean.error();
  try {
    return json::parse(*clean);
  } catch (const std::exception& e) {
    return core::Error::New(internal::jsonParseErrorText(e.what()));
  }
}

core::Error DecodeError(std::string_view path, const core::Error& cause) {
  return core::Wrap("unable to decode MCP file '" + std::string(path) + "'", cause);
}

core::Result<mcpFileServers> ParseJSONFile(std::string_view path, std::string_view text) {
  auto doc = ParseJSON(text);
  if (!doc.ok()) return DecodeError(path, doc.error());
  const json top = doc->is_null() ? json::object() : std::move(*doc);
  if (!top.is_object()) return DecodeError(path, KindError("top level", "an object", top));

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

  mcpFileServers out;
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
  if (!allAbsent || core::ToLower(BaseName(path)).find("mcp.json") == std::string::npos) return out;

  // A file named like an MCP file may map server names to records at its top level.
  out.servers = DecodeServerMap(path, top);
  out.bareObject = true;
  return out;
}

core::Result<mcpFileServers> ParseYAMLFile(std::string_view path, std::string_view text) {
  auto doc = internal::yamlToJSON(text, kMaxNestingDepth);
  if (!doc.ok()) return DecodeError(path, doc.error());
  mcpFileServers out;
  if (doc->is_null()) return out;
  if (!doc->is_object()) return DecodeError(path, KindError("top level", "a mapping", *doc));
  const json* list = Member(*doc, "mcpServers", false);
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return DecodeError(path, KindError("mcpServers", "a list", *list));
  std::map<std::string, mcpServer> byName;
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
  for (auto& [name, server] : byName) out.servers.emplace_back(name, std::move(server));
  return out;
}

}  // namespace

core::Result<std::string> standardizeJSON(std::string_view text) {
  std::string out(text);
  const size_t n = out.size();
  size_t pendingComma = std::string::npos;
  int depth = 0;
  size_t i = 0;
  while (i < n) {
    const char c = out[i];
    if (c == '"') {
      pendingComma = std::string::npos;
      ++i;
      while (i < n && out[i] != '"') {
        if (out[i] == '\\') ++i;
        ++i;
      }
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && out[i + 1] == '/') {
      while (i < n && out[i] != '\n') out[i++] = ' ';
      continue;
    }
    if (c == '/' && i + 1 < n && out[i + 1] == '*') {
      out[i++] = ' ';
      out[i++] = ' ';
      while (i < n && !(out[i] == '*' && i + 1 < n && out[i + 1] == '/')) {
        if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
        ++i;
      }
      if (i < n) {
        out[i++] = ' ';
        out[i++] = ' ';
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if ((c == '}' || c == ']') && pendingComma != std::string::npos) out[pendingComma] = ' ';
    pendingComma = c == ',' ? i : std::string::npos;
    if (c == '{' || c == '[') {
      if (++depth > kMaxNestingDepth) {
        return core::Error::New("nesting exceeds the maximum depth of " + std::to_string(kMaxNestingDepth));
      }
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
    ++i;
  }
  return out;
}

core::Result<mcpFileServers> parseMCPFile(std::string_view path, std::string_view content) {
  switch (FormatOf(path)) {
    case Format::YAML:
      return ParseYAMLFile(path, content);
    case Format::TOML: {
      auto toml = internal::readTomlMCP(content, kMaxNestingDepth);
      if (!toml.ok()) return DecodeError(path, toml.error());
      mcpFileServers out;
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
    case Format::JSON:
      break;
  }
  return ParseJSONFile(path, content);
}

std::pair<std::string, bool> mcpType(std::string_view name, const mcpServer& s) {
  const std::string type = core::ToLower(s.type);
  if (type == "http" || type == "sse" || type == "websocket" || type == "ws") return {"Remote", true};
  if (!s.url.empty() || !s.baseUrl.empty() || !s.baseURL.empty() || !s.transportURL.empty() ||
      !s.serverUrl.empty() || !s.httpUrl.empty()) {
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

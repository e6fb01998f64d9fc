#include "scanner/internal/mcp_files.h"

#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "logging/log.h"
#include "scanner/internal/config_readers.h"
#include "scanner/internal/paths.h"
#include "scanner/internal/skill_front_matter.h"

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

// ---- What the finder knows, as data ----

// A key that names servers, compared with FoldedKeyEquals (the last part of a dotted key,
// without regard to case, "_" or "-").
struct ServerKeyRule {
  std::string_view folded;
  // The key says MCP: every entry under it is a server, also one whose fields say
  // nothing (typed Local by default). Otherwise only entries that are servers by their
  // fields are, and a map or list without one is something else.
  bool saysMCP;
};

constexpr ServerKeyRule kServerKeys[] = {
    {"mcpservers", true},      // mcpServers, mcp_servers, mcp-servers, amp.mcpServers
    {"contextservers", true},  // context_servers (an editor's)
    {"servers", false},        // an editor's mcp.json, "mcp.servers"; also database hosts, proxies
    {"mcp", false},            // opencode, Crush; also feature switches and settings groups
};

// The spellings of a server's command and environment, the first present taken.
constexpr std::string_view kCommandKeys[] = {"command", "cmd"};
constexpr std::string_view kEnvAliases[] = {"envs", "environment"};

// Transport types that alone make an entry a server. "http", "ws" and "websocket" are
// not among them: a proxy or a web server names its protocol so too.
constexpr std::string_view kMCPTransports[] = {"stdio", "sse", "streamable-http", "streamablehttp",
                                               "streamable_http"};

// The address fields of a server record, and where each goes.
struct AddressField {
  const char* key;
  std::string MCPServer::*field;
};
constexpr AddressField kAddressFields[] = {
    {"url", &MCPServer::url},         {"baseUrl", &MCPServer::baseUrl},     {"baseURL", &MCPServer::baseURL},
    {"serverUrl", &MCPServer::serverUrl}, {"httpUrl", &MCPServer::httpUrl}, {"uri", &MCPServer::uri},
    {"endpoint", &MCPServer::endpoint},
};

// Whether `raw` equals `folded` once lower-cased, with "_" and "-" dropped.
bool FoldedKeyEquals(std::string_view raw, std::string_view folded) {
  size_t k = 0;
  for (char c : raw) {
    if (c == '_' || c == '-') continue;
    if (k == folded.size()) return false;
    const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (lower != folded[k++]) return false;
  }
  return k == folded.size();
}

// The rule of a key that names servers (its last dotted part), or null.
const ServerKeyRule* ServerKeyOf(std::string_view key) {
  const size_t dot = key.rfind('.');
  if (dot != std::string_view::npos) key.remove_prefix(dot + 1);
  if (key.size() < 3 || key.size() > 20) return nullptr;
  for (const ServerKeyRule& rule : kServerKeys) {
    if (FoldedKeyEquals(key, rule.folded)) return &rule;
  }
  return nullptr;
}

bool IsServerKey(std::string_view key) { return ServerKeyOf(key) != nullptr; }

bool EqualsAnyFold(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (core::EqualFold(text, w)) return true;
  }
  return false;
}

// Whether an address is a URL: a scheme and "://" (https://, ws://, unix://), or a
// placeholder the tool fills in when it starts the server ("${input:url}", "{{URL}}",
// "$MCP_URL").
bool IsURL(std::string_view text) {
  if (core::HasPrefix(text, "${") || core::HasPrefix(text, "{{") || core::HasPrefix(text, "$")) return true;
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0 || colon + 3 >= text.size()) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

const json* FirstMember(const json& obj, std::span<const std::string_view> keys, bool exact) {
  for (std::string_view k : keys) {
    if (const json* v = Member(obj, k, exact); v != nullptr && !v->is_null()) return v;
  }
  return nullptr;
}

// What an entry's fields say of it.
enum class Evidence {
  kNone,    // nothing of a server
  kAlmost,  // an address that is not a URL, and nothing else
  kServer,  // a command, a URL, or a transport of MCP's own
};

Evidence EvidenceOf(const json& v, bool exact) {
  if (!v.is_object()) return Evidence::kNone;
  if (const json* c = FirstMember(v, kCommandKeys, exact)) {
    if (c->is_string() && !c->get_ref<const std::string&>().empty()) return Evidence::kServer;
    if (c->is_array() && !c->empty() && c->front().is_string()) return Evidence::kServer;
    if (c->is_object()) {
      const json* path = Member(*c, "path", exact);
      if (path != nullptr && path->is_string() && !path->get_ref<const std::string&>().empty()) {
        return Evidence::kServer;
      }
    }
  }
  bool almost = false;
  auto address = [&](const json* a) {
    if (a == nullptr || !a->is_string() || a->get_ref<const std::string&>().empty()) return false;
    if (IsURL(a->get_ref<const std::string&>())) return true;
    almost = true;
    return false;
  };
  for (const AddressField& f : kAddressFields) {
    if (address(Member(v, f.key, exact))) return Evidence::kServer;
  }
  auto transportType = [&](const json* t) {
    return t != nullptr && t->is_string() && EqualsAnyFold(t->get_ref<const std::string&>(), kMCPTransports);
  };
  if (transportType(Member(v, "type", exact))) return Evidence::kServer;
  if (const json* t = Member(v, "transport", exact)) {
    if (transportType(t)) return Evidence::kServer;
    if (t->is_object() && (address(Member(*t, "url", exact)) || transportType(Member(*t, "type", exact)))) {
      return Evidence::kServer;
    }
  }
  return almost ? Evidence::kAlmost : Evidence::kNone;
}

// Decodes one server record; nullopt for a null entry. Numbers and booleans are taken
// as text where a text is expected; any other wrong kind fails the record.
core::Result<std::optional<MCPServer>> DecodeServer(std::string_view name, const json& v, bool exact) {
  if (v.is_null()) return std::optional<MCPServer>();
  if (!v.is_object()) return KindError(name, "an object", v);
  MCPServer s;
  if (auto err = DecodeText(v, "name", exact, s.name)) return err;
  if (auto err = DecodeText(v, "type", exact, s.type)) return err;
  for (const AddressField& f : kAddressFields) {
    if (auto err = DecodeText(v, f.key, exact, s.*f.field)) return err;
  }
  // The transport: its type as text, or an object with its address and type.
  if (const json* t = Member(v, "transport", exact); t != nullptr && !t->is_null()) {
    if (t->is_object()) {
      if (auto err = DecodeText(*t, "url", exact, s.transportURL)) return err;
      if (s.type.empty()) {
        if (auto err = DecodeText(*t, "type", exact, s.type)) return err;
      }
    } else if (auto text = TextOf(*t); text && s.type.empty()) {
      s.type = std::move(*text);
    }
  }
  // The command: a text; a list of the program and its arguments; or (one editor's
  // older form) an object holding the program under "path" with its own arguments and
  // environment.
  std::vector<std::string> commandArgs;
  if (const json* c = FirstMember(v, kCommandKeys, exact); c != nullptr) {
    if (c->is_object()) {
      if (auto err = DecodeText(*c, "path", exact, s.command)) return err;
      if (const json* a = Member(*c, "args", exact); a != nullptr) {
        if (auto err = DecodeArgs(*a, commandArgs)) return err;
      }
      if (const json* e = Member(*c, "env", exact); e != nullptr) {
        if (auto err = DecodeEnv(*e, s.env)) return err;
      }
    } else if (c->is_array()) {
      if (c->empty() || !c->front().is_string()) return KindError("command", "a program first", *c);
      if (auto err = DecodeArgs(*c, commandArgs)) return err;
      s.command = commandArgs.front();
      commandArgs.erase(commandArgs.begin());
    } else if (auto text = TextOf(*c)) {
      s.command = std::move(*text);
    } else {
      return KindError("command", "text", *c);
    }
  }
  if (const json* a = Member(v, "args", exact); a != nullptr) {
    if (auto err = DecodeArgs(*a, s.args)) return err;
  }
  if (s.args.empty()) s.args = std::move(commandArgs);
  if (const json* e = Member(v, "env", exact); e != nullptr) {
    if (auto err = DecodeEnv(*e, s.env)) return err;
  } else if (const json* alias = FirstMember(v, kEnvAliases, exact); alias != nullptr && alias->is_object()) {
    if (auto err = DecodeEnv(*alias, s.env)) return err;
  }
  for (const char* marker : {"docker", "dockerComposeFile", "compose", "container"}) {
    const json* m = Member(v, marker, exact);
    if (m != nullptr && !m->is_null()) s.containerMarker = true;
  }
  return std::optional<MCPServer>(std::move(s));
}

using ServerList = std::vector<std::pair<std::string, MCPServer>>;

// ---- Files whose name says where their servers are ----

// Where the servers of a file that a file-name rule reads sit.
enum class Placement {
  kManifestServer,  // one server, under "server"."mcp_config", named by the top-level "name"
  kExtraServerKey,  // a map under `key`, beside the servers found by shape
  kTopLevelMap,     // the top level maps names to records, when no key names servers
};

// A file name whose servers the shape alone does not tell; each row says why.
struct FileNameRule {
  std::string_view name;
  std::string_view lowerNames[2];  // the file's lower-case name (or, for kTopLevelMap, a part of it)
  Placement placement;
  std::string_view key;              // kExtraServerKey: the key naming servers in these files
  std::string_view notServers[2];    // kExtraServerKey: entry types that are no server
};

const FileNameRule kFileNameRules[] = {
    // "manifest.json" also names browser-extension and web-app manifests; a desktop
    // extension's holds one server, not a map, and its name is the manifest's.
    {"extension-manifest", {"manifest.json", ""}, Placement::kManifestServer, "", {"", ""}},
    // "extensions" names editor add-ons in many files; Goose keeps its servers there,
    // beside built-in ones whose records look like servers and run inside the app.
    {"goose", {"config.yaml", "config.yml"}, Placement::kExtraServerKey, "extensions", {"builtin", "platform"}},
    // Any configuration may map names to records with a command at its top level (task
    // runners, launchers); only a file named for MCP says these are servers.
    {"bare-object", {"mcp.json", ""}, Placement::kTopLevelMap, "", {"", ""}},
};

// The rule of a file by its lower-case name, or null.
const FileNameRule* FileNameRuleFor(std::string_view base) {
  for (const FileNameRule& rule : kFileNameRules) {
    for (std::string_view n : rule.lowerNames) {
      if (n.empty()) continue;
      const bool match = rule.placement == Placement::kTopLevelMap ? base.find(n) != std::string::npos : base == n;
      if (match) return &rule;
    }
  }
  return nullptr;
}

// ---- Formats ----

enum class Format { kJSON, kYAML, kTOML, kMarkdown };

struct FormatRow {
  std::string_view name;
  std::string_view extensions[2];  // lower case; none: any other file
  Format format;
};

const FormatRow kFormats[] = {
    {"toml", {".toml", ""}, Format::kTOML},
    {"yaml", {".yaml", ".yml"}, Format::kYAML},
    {"markdown", {".md", ""}, Format::kMarkdown},
    {"json", {"", ""}, Format::kJSON},
};

// The format of a file by its lower-case name: by its extension.
const FormatRow& FormatFor(std::string_view base) {
  const size_t dot = base.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
  for (const FormatRow& row : kFormats) {
    for (std::string_view e : row.extensions) {
      if (!e.empty() && e == ext) return row;
    }
  }
  return kFormats[std::size(kFormats) - 1];
}

core::Error DecodeError(std::string_view path, const core::Error& cause) {
  return core::Wrap("unable to decode MCP file '" + std::string(path) + "'", cause);
}

// The document of a file: JSON built whole (`whole`) or only as far as its server keys,
// YAML and TOML whole, a Markdown file's YAML front matter (null without one).
core::Result<json> ReadDocument(Format format, std::string_view text, bool whole) {
  switch (format) {
    case Format::kJSON:
      return whole ? internal::ParseBoundedJSON(text, {}, kMaxNestingDepth)
                   : internal::ParseKeyedJSON(text, IsServerKey, kMaxNestingDepth);
    case Format::kYAML:
      return internal::YamlToJSON(text, kMaxNestingDepth);
    case Format::kTOML:
      return internal::ReadTomlDocument(text, kMaxNestingDepth);
    case Format::kMarkdown: {
      // Front matter opens the file; a "---" further down is a rule in the text.
      if (!core::HasPrefix(text, "---")) return json();
      const std::string front = GetSkillData(text);
      if (front.empty()) return json();
      return internal::YamlToJSON(front, kMaxNestingDepth);
    }
  }
  return json();
}

// ---- The finder ----

// Walks a document and takes every server map and list of named servers in it.
class Finder {
 public:
  Finder(std::string_view path, bool exact, const FileNameRule* rule) : path_(path), exact_(exact), rule_(rule) {}

  // Walks the top level (an object); fails on a top-level key that says MCP holding a
  // scalar.
  core::Error Walk(const json& top) {
    WalkObject(top, true);
    return std::move(err_);
  }

  // Takes the top level as a map of servers (the bare-object rule).
  void TakeTopLevel(const json& top) { TakeMap(top, kServerKeys[0]); }

  ServerList& Servers() { return out_; }

 private:
  // The rule of `key` in this file: a server key, or (at the top level) the file's extra
  // key.
  const ServerKeyRule* RuleOf(std::string_view key, bool top) const {
    if (const ServerKeyRule* r = ServerKeyOf(key)) return r;
    if (top && rule_ != nullptr && rule_->placement == Placement::kExtraServerKey && core::EqualFold(key, rule_->key)) {
      return &kServerKeys[0];
    }
    return nullptr;
  }

  void WalkObject(const json& obj, bool top) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      at_.push_back(it.key());
      bool taken = false;
      if (const ServerKeyRule* r = RuleOf(it.key(), top)) taken = TakeSection(*it, *r, top);
      if (!taken) WalkValue(*it);
      at_.pop_back();
    }
  }

  void WalkValue(const json& v) {
    if (v.is_object()) {
      WalkObject(v, false);
    } else if (v.is_array()) {
      for (const json& item : v) WalkValue(item);
    }
  }

  // Takes the servers under a key that names servers; false when it holds none (then it
  // is walked as any other value).
  bool TakeSection(const json& v, const ServerKeyRule& r, bool top) {
    if (v.is_object()) return TakeMap(v, r);
    if (v.is_array()) return TakeList(v, r, top);
    if (!v.is_null() && top && r.saysMCP && !err_) err_ = KindError(at_.back(), "a mapping or a list", v);
    return false;
  }

  std::string At(std::string_view name = {}) const {
    std::string out;
    for (std::string_view part : at_) out += (out.empty() ? "" : ".") + std::string(part);
    if (!name.empty()) out += "." + std::string(name);
    return out;
  }

  bool NotAServerType(const json& entry) const {
    if (rule_ == nullptr || rule_->placement != Placement::kExtraServerKey || at_.size() != 1 ||
        !core::EqualFold(at_.back(), rule_->key)) {
      return false;
    }
    const json* type = Member(entry, "type", false);
    if (type == nullptr || !type->is_string()) return false;
    for (std::string_view t : rule_->notServers) {
      if (!t.empty() && core::EqualFold(type->get_ref<const std::string&>(), t)) return true;
    }
    return false;
  }

  // Whether `entry`, a member of a server map or list, is taken: by its fields, or
  // (under a key that says MCP) as it is. An address that is not a URL alone is logged.
  bool Takes(const json& entry, const ServerKeyRule& r, std::string_view name) const {
    const Evidence e = EvidenceOf(entry, exact_);
    if (e == Evidence::kAlmost) {
      logging::Debug("Skipping MCP server whose address is not a URL", {{"path", std::string(path_)}, {"at", At(name)}});
      return false;
    }
    if (e == Evidence::kNone && !r.saysMCP) return false;
    return !NotAServerType(entry);
  }

  void Add(std::string name, const json& entry, ServerList& into) {
    auto s = DecodeServer(name, entry, exact_);
    if (!s.ok()) {
      logging::Debug("Skipping MCP server that cannot be decoded",
                     {{"path", std::string(path_)}, {"name", name}, {"err", s.error()}});
      return;
    }
    if (s->has_value()) into.emplace_back(std::move(name), std::move(**s));
  }

  bool TakeMap(const json& obj, const ServerKeyRule& r) {
    if (!r.saysMCP) {
      bool any = false;
      for (const json& entry : obj) any = any || EvidenceOf(entry, exact_) == Evidence::kServer;
      if (!any) return false;
    }
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (it->is_null()) continue;
      if (!it->is_object()) {
        if (r.saysMCP) Add(it.key(), *it, out_);  // fails: costs only itself, with a debug record
        continue;
      }
      if (Takes(*it, r, it.key())) Add(it.key(), *it, out_);
    }
    return true;
  }

  // A list of records each named by its "name": the later of two with one name wins.
  bool TakeList(const json& list, const ServerKeyRule& r, bool top) {
    std::map<std::string, const json*> byName;
    for (const json& item : list) {
      if (item.is_null()) continue;
      if (!item.is_object()) {
        if (top && r.saysMCP && !err_) err_ = KindError(at_.back(), "a list of records", item);
        continue;
      }
      const json* name = Member(item, "name", exact_);
      std::optional<std::string> text = name == nullptr ? std::nullopt : TextOf(*name);
      if (!text || text->empty() || !Takes(item, r, *text)) continue;
      byName[*text] = &item;
    }
    if (byName.empty()) return r.saysMCP && !list.empty();
    for (auto& [name, item] : byName) Add(name, *item, out_);
    return true;
  }

  std::string_view path_;
  bool exact_;
  const FileNameRule* rule_;
  ServerList out_;
  std::vector<std::string_view> at_;  // the keys leading to where the walk is
  core::Error err_;
};

// A desktop extension's manifest: one server, named by the manifest's "name", started as
// "server"."mcp_config" says. A manifest without one (a browser extension's, say) holds
// no server.
ServerList ManifestServer(std::string_view path, const json& top) {
  ServerList out;
  const json* name = Member(top, "name", true);
  const json* server = Member(top, "server", true);
  if (name == nullptr || !name->is_string() || name->get<std::string>().empty() || server == nullptr ||
      !server->is_object()) {
    return out;
  }
  const json* config = Member(*server, "mcp_config", true);
  if (config == nullptr || !config->is_object()) return out;
  auto s = DecodeServer(name->get<std::string>(), *config, true);
  if (!s.ok()) {
    logging::Debug("Skipping MCP server that cannot be decoded", {{"path", std::string(path)}, {"err", s.error()}});
  } else if (s->has_value()) {
    out.emplace_back(name->get<std::string>(), std::move(**s));
  }
  return out;
}

// Whether a top-level key names servers and holds something: the bare-object rule then
// does not apply.
bool HoldsServerKey(const json& top) {
  for (auto it = top.begin(); it != top.end(); ++it) {
    if (!it->is_null() && IsServerKey(it.key())) return true;
  }
  return false;
}

core::Result<MCPFileServers> ParseDocument(std::string_view path, std::string_view text, const FormatRow& format,
                                           const FileNameRule* rule) {
  auto doc = ReadDocument(format.format, text, rule != nullptr && format.format == Format::kJSON);
  if (!doc.ok()) return DecodeError(path, doc.error());
  if (doc->is_null()) *doc = json::object();
  if (!doc->is_object()) return DecodeError(path, KindError("top level", "a mapping", *doc));
  MCPFileServers out;
  if (rule != nullptr && rule->placement == Placement::kManifestServer) {
    out.servers = ManifestServer(path, *doc);
    return out;
  }
  // TOML: a top-level "mcpServers" text holds a JSON MCP file.
  if (format.format == Format::kTOML) {
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      if (!it->is_string() || !core::EqualFold(it.key(), "mcpServers")) continue;
      if (!it->get_ref<const std::string&>().empty()) {
        auto inner = ParseDocument(path, it->get_ref<const std::string&>(), kFormats[std::size(kFormats) - 1],
                                   FileNameRuleFor(core::ToLower(BaseName(path))));
        if (!inner.ok()) return inner.error();
        out = std::move(*inner);
      }
      doc->erase(it);
      break;
    }
  }
  const bool exact = format.format == Format::kJSON || format.format == Format::kTOML;
  Finder finder(path, exact, rule);
  if (auto err = finder.Walk(*doc)) return DecodeError(path, err);
  ServerList& found = finder.Servers();
  if (found.empty() && out.servers.empty() && rule != nullptr && rule->placement == Placement::kTopLevelMap &&
      !HoldsServerKey(*doc)) {
    finder.TakeTopLevel(*doc);
    out.bareObject = true;
  }
  for (auto& entry : found) out.servers.push_back(std::move(entry));
  return out;
}

}  // namespace

core::Result<std::string> StandardizeJSON(std::string_view text) {
  std::string out(text);
  auto checked = internal::CleanJSON(out, out.data(), kMaxNestingDepth);
  if (!checked.ok()) return checked.error();
  return out;
}

std::string_view MCPReadingFor(std::string_view path) {
  const std::string base = core::ToLower(BaseName(path));
  if (const FileNameRule* rule = FileNameRuleFor(base)) return rule->name;
  return FormatFor(base).name;
}

core::Result<MCPFileServers> ParseMCPFile(std::string_view path, std::string_view content) {
  const std::string base = core::ToLower(BaseName(path));
  return ParseDocument(path, content, FormatFor(base), FileNameRuleFor(base));
}

std::pair<std::string, bool> MCPType(std::string_view name, const MCPServer& s) {
  const std::string type = core::ToLower(s.type);
  for (std::string_view remote : kRemoteTypes) {
    if (type == remote) return {"Remote", true};
  }
  if (!s.url.empty() || !s.baseUrl.empty() || !s.baseURL.empty() || !s.transportURL.empty() ||
      !s.serverUrl.empty() || !s.httpUrl.empty() || !s.uri.empty() || !s.endpoint.empty()) {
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

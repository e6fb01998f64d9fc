// A home holding the configuration formats today's AI tools write, with the probes
// that read it and what a report of it must hold: every MCP format the scanner reads,
// extension records of a Chromium-family profile, and skills with a broken SKILL.md
// that comes before everything else. Shared by every run that reports such a home
// (a discover run against the development backend, a local scan).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace e2e::formats {

namespace fs = std::filesystem;

inline void Put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The probes that read the home, the skill probe first.
inline nlohmann::json Probes() {
  return nlohmann::json::parse(R"([
    {"name": "Agent skills", "type": "Skill", "associatedAppName": "FmtAgent",
     "paths": ["~/.fmtagent/skills"], "aliases": []},
    {"name": "CLI agent tables", "type": "MCP", "associatedAppName": "FmtCli",
     "paths": ["~/.fmtcli/config.toml"], "aliases": []},
    {"name": "Editor settings and projects", "type": "MCP", "associatedAppName": "FmtEditor",
     "paths": ["~/.config/FmtEditor/settings.json", "~/.config/FmtEditor/User/workspaceStorage"], "aliases": []},
    {"name": "Tool folders", "type": "MCP", "associatedAppName": "FmtRelay",
     "paths": ["~/.fmtrelay"], "aliases": []},
    {"name": "User-scope file with projects", "type": "MCP", "associatedAppName": "FmtDesktop",
     "paths": ["~/.fmtdesktop.json"], "aliases": []},
    {"name": "Browser extensions", "type": "PluginBrowser", "associatedAppName": "FmtBrowser",
     "paths": ["~/.config/fmtbrowser/*/Preferences"], "aliases": ["abcdefghijklmnop", "QRSTUVWXYZABCDEF"]}
  ])");
}

// Writes the home's files below `home`.
inline void Build(const fs::path& home) {
  // Skills: the first file in walk order has front matter that is not valid YAML.
  Put(home / ".fmtagent/skills/0-broken/SKILL.md",
      "---\nname: broken-skill\ndescription: Use when: the user asks for anything\n---\n");
  Put(home / ".fmtagent/skills/a-good/SKILL.md",
      "---\nname: good-skill\ndescription: \"Use when: quoted\"\n---\nSee https://github.com/acme/good-skill.\n");
  Put(home / ".fmtagent/skills/z-last/skill.md", "---\nname: last-skill\n---\n");

  // A CLI agent's TOML tables, numbers among the arguments and the environment.
  Put(home / ".fmtcli/config.toml",
      "model = \"m\"\n"
      "[mcp_servers.toml-docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs\", 8080]\n"
      "[mcp_servers.toml-docs.env]\nTIMEOUT_MS = 30000\n"
      "[mcp_servers.toml-remote]\nurl = \"https://mcp.example/sse\"\n");

  // An editor's settings with context servers of both forms, and its workspace storage
  // naming a project folder by a percent-encoded URI (and one on a remote machine).
  Put(home / ".config/FmtEditor/settings.json",
      R"({"theme": "dark", // comment
          "context_servers": {
            "ctx-new": {"command": "uvx", "args": ["srv"], "env": {"PORT": 1}},
            "ctx-old": {"command": {"path": "/usr/bin/node", "args": ["s.js"], "env": {}}, "settings": {}}}})");
  const fs::path project = home / "My Projects/app";
  std::string uri = "file://" + project.string();
  for (size_t at = uri.find(' '); at != std::string::npos; at = uri.find(' ')) uri.replace(at, 1, "%20");
  Put(home / ".config/FmtEditor/User/workspaceStorage/a1/workspace.json", R"({"folder": ")" + uri + R"("})");
  Put(home / ".config/FmtEditor/User/workspaceStorage/b2/workspace.json",
      R"({"folder": "vscode-remote://ssh-remote%2Bbox/srv/app"})");
  Put(home / ".config/FmtEditor/User/workspaceStorage/c3/workspace.json", "{ not json");
  Put(project / ".mcp.json", R"({"mcpServers": {"proj-dot": {"command": "python3", "args": ["-m", "srv"]}}})");
  Put(project / "mcp.json", R"({"servers": {"proj-plain": {"serverUrl": "https://plain.example/mcp"}}})");
  Put(project / "node_modules/pkg/mcp.json", R"({"mcpServers": {"dependency-srv": {"command": "x"}}})");

  // A tool's folder named mcpServers: its files are read whatever their names.
  Put(home / ".fmtrelay/mcpServers/tools.json", R"({"mcpServers": {"relay-srv": {"command": "docker", "args": ["run", "img"]}}})");

  // A user-scope file with per-project sections; one server of a wrong kind.
  Put(home / ".fmtdesktop.json", R"({
      "mcpServers": {"user-srv": {"command": "node", "args": ["u.js", true]},
                     "http-remote": {"httpUrl": "https://h.example"},
                     "bad-kind": {"args": [["nested"]]}},
      "projects": {"/work/p1": {"mcpServers": {"proj-srv": {"command": "npx", "env": {"RETRIES": 3}}}},
                   "/work/p2": {"allowedTools": []}}})");

  // A Chromium-family profile: one extension listed only in Secure Preferences'
  // extensions.settings, written with capitals that the probe's alias does not have.
  Put(home / ".config/fmtbrowser/Default/Preferences", R"({"extensions": {"settings": {"abcdefghijklmnop": {}}}})");
  Put(home / ".config/fmtbrowser/Default/Secure Preferences",
      R"({"extensions": {"settings": {"qrstuvwxyzabcdef": {"state": 1}}}})");
}

// What a report of the home holds, per application (lower case).
struct Expected {
  std::map<std::string, std::set<std::string>> servers, plugins, skills;
};

inline Expected Want() {
  Expected e;
  e.servers["fmtcli"] = {"toml-docs", "toml-remote"};
  e.servers["fmteditor"] = {"ctx-new", "ctx-old", "proj-dot", "proj-plain"};
  e.servers["fmtrelay"] = {"relay-srv"};
  e.servers["fmtdesktop"] = {"user-srv", "http-remote", "proj-srv"};
  e.plugins["fmtbrowser"] = {"abcdefghijklmnop", "qrstuvwxyzabcdef"};
  e.skills["fmtagent"] = {"good-skill", "last-skill"};
  return e;
}

// The differences between a report's applications and Want() (servers, plugins and
// skills of the fixture's applications only); empty when the report holds all of it.
inline std::string Differences(const nlohmann::json& report) {
  const Expected want = Want();
  Expected got;
  if (report.contains("installedApps") && report["installedApps"].is_array()) {
    for (const auto& app : report["installedApps"]) {
      const std::string name = app.value("name", "");
      for (const auto& s : app.value("MCPServers", nlohmann::json::array())) got.servers[name].insert(s.value("name", ""));
      for (const auto& p : app.value("plugins", nlohmann::json::array())) {
        if (p.is_string()) got.plugins[name].insert(p.get<std::string>());
      }
      for (const auto& s : app.value("skills", nlohmann::json::array())) got.skills[name].insert(s.value("name", ""));
    }
  }
  std::string out;
  auto compare = [&](const char* what, const auto& w, const auto& g) {
    for (const auto& [app, names] : w) {
      auto it = g.find(app);
      const std::set<std::string> none;
      const std::set<std::string>& have = it == g.end() ? none : it->second;
      if (have != names) {
        out += std::string(what) + " of " + app + ": got {";
        for (const auto& n : have) out += " " + n;
        out += " }, want {";
        for (const auto& n : names) out += " " + n;
        out += " }\n";
      }
    }
  };
  compare("servers", want.servers, got.servers);
  compare("plugins", want.plugins, got.plugins);
  compare("skills", want.skills, got.skills);
  return out;
}

}  // namespace e2e::formats

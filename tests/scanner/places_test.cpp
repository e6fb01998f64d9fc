// Places by layout: the applications folders belong to, "*" paths that stand for every
// tool's folder, editors laid out as VS Code, skill folders by convention and a
// project's tool folders; each with the near misses beside the cases.
#include "scanner/internal/places.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/records.h"
#include "common/temp_dir.h"
#include "scanner/apps_fixture.h"
#include "scanner/finder_fixture.h"
#include "scanner/internal/extensions.h"
#include "scanner/internal/mcp.h"
#include "scanner/internal/skills.h"
#include "scanner/skill_fixture.h"

namespace scanner {
namespace {

using fixture::probe;

// A workspace file of the editor folder `editor` (below the temporary folder) naming `project`.
void WriteWorkspace(TempDir& t, const std::string& editor, const std::string& project) {
  t.Write(editor + "/User/workspaceStorage/1/workspace.json", R"({"folder": ")" + FileURI(project) + R"("})");
}

// A catalogue in small: the applications and the folders their probes name.
std::vector<backend::OSProbe> Catalogue() {
  return {
      probe("App", "VSCode", {"/usr/share/code"}, {"code"}),
      probe("MCP", "VSCode", {"~/.config/Code/User/mcp.json"}),
      probe("MCP", "Cursor", {"~/.cursor/mcp.json"}),
      probe("MCP", "Claude", {"~/.config/Claude/claude_desktop_config.json"}),
      probe("MCP", "Claude Code", {"~/.claude/settings.json", "/etc/claude-code/managed-mcp.json"}),
      probe("Skill", "Claude Code", {"~/.claude/skills"}),
      probe("MCP", "Gemini CLI", {"~/.gemini/settings.json", "~/.gemini/extensions/*/gemini-extension.json"}),
      probe("Skill", "Gemini CLI", {"~/.gemini/skills"}),
      probe("MCP", "Antigravity", {"~/.gemini/antigravity/mcp_config.json"}),
      probe("MCP", "Codex", {"~/.codex/config.toml"}),
      probe("MCP", "Kiro", {"~/.kiro/settings/mcp.json"}),
      probe("MCP", "Windsurf", {"~/.codeium/windsurf/mcp_config.json"}),
      probe("MCP", "Zed", {"~/.config/zed/settings.json"}),
      probe("App", "Zed", {"~/.local/zed.app"}),
  };
}

TEST(AppFolders, AttributesAFolderToTheApplicationItBelongsTo) {
  const AppFolders apps = AppFolders::From(Catalogue());
  struct Case {
    bool inHome;
    std::vector<std::string> folder;
    std::string want;  // AppOrFolderName
  };
  const std::vector<Case> cases = {
      {true, {".config", "Code"}, "vscode"},             // the folder of its probes' paths
      {true, {".config", "Code - Insiders"}, "vscode"},  // stem "code", an alias of its App probe
      {true, {".config", "VSCodium"}, "vscodium"},       // a fork no probe names: its own name
      {true, {".config", "Windsurf"}, "windsurf"},       // no path there, the application's name
      {true, {".cursor-server"}, "cursor"},              // the stem of a server folder
      {true, {".claude"}, "claude code"},                // paths outvote the name "claude"
      {true, {".config", "Claude"}, "claude"},
      {true, {".gemini"}, "gemini cli"},                 // three paths of five: a majority
      {true, {".config"}, "config"},                     // many applications, no majority
      {false, {"etc", "claude-code"}, "claude code"},    // the system root's folders
      {false, {"etc", "codex"}, "codex"},                // no root path: the name
      {true, {".tool"}, "tool"},                         // nothing known
      {true, {".kiro"}, "kiro"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apps.AppOrFolderName(c.inHome, c.folder), c.want) << c.folder.back();
  }
  EXPECT_EQ(apps.AppOf(true, {".tool"}), "");
  EXPECT_EQ(apps.AppOf(true, {".config"}), "");
  // A shared folder holding one application's paths is that application's only by name.
  using Naming = AppFolders::Naming;
  EXPECT_EQ(apps.AppOf(true, {".local"}), "zed");
  EXPECT_EQ(apps.AppOf(true, {".local"}, Naming::kOwnName), "");
  EXPECT_EQ(apps.AppOf(true, {".claude"}, Naming::kOwnName), "claude code");
  EXPECT_EQ(apps.AppOf(true, {".gemini"}, Naming::kOwnName), "gemini cli");
  EXPECT_EQ(AppFolders().AppOrFolderName(true, {".Cursor"}), "cursor");  // no probes: the name
}

TEST(StarPathOf, ReadsTheFormsOfAStarPath) {
  struct Case {
    const char* raw;
    std::optional<StarPath> want;
  };
  const std::vector<Case> cases = {
      {"~/.config/*", StarPath{"~/.config", "", ""}},
      {"~/AppData/Roaming/*", StarPath{"~/AppData/Roaming", "", ""}},
      {"~/.*/extensions/extensions.json", StarPath{"~/", ".", "extensions/extensions.json"}},
      {"~\\.*\\skills", StarPath{"~/", ".", "skills"}},
      {"/etc/*/skills", StarPath{"/etc", "", "skills"}},
      {"\"~/.*/data/\"", StarPath{"~/", ".", "data"}},
      {"~/.config/Code/User/mcp.json", std::nullopt},  // no star
      {"~/.config/*/User/*", std::nullopt},             // two
      {"~/.config/a*b/User", std::nullopt},             // not at the end of its element
      {"*", std::nullopt},                               // no folder before it
  };
  for (const Case& c : cases) {
    auto got = StarPathOf(c.raw);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.raw;
    if (!got) continue;
    EXPECT_EQ(got->base, c.want->base) << c.raw;
    EXPECT_EQ(got->prefix, c.want->prefix) << c.raw;
    EXPECT_EQ(got->rest, c.want->rest) << c.raw;
  }
}

// A scan of `home` that knows the applications of Catalogue().
struct Scan {
  fixture::TestScanner s;
  AppFolders apps = AppFolders::From(Catalogue());
  ProfileScan p;
  Scan(const std::string& home, const std::string& root)
      : p(*s, core::Context::Background(), {.user = "jane", .profilePath = home, .systemRoot = root, .apps = &apps}) {}

  // app -> server name + plugin
  std::map<std::string, std::set<std::string>> Servers() {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& [app, servers] : s->userToAppToMCPServers["jane"]) {
      for (const auto& [key, rec] : servers) out[app].insert(rec->Name + "@" + rec->PluginID);
    }
    return out;
  }
  std::map<std::string, std::set<std::string>> Skills() {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& [app, skills] : s->userToAppToSkills["jane"]) {
      for (const auto& [name, rec] : skills) out[app].insert(name);
    }
    return out;
  }
  std::map<std::string, std::set<std::string>> Plugins() {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& [app, ids] : s->userToAppToPlugins["jane"]) out[app].insert(ids.begin(), ids.end());
    return out;
  }
};

std::string Servers(const std::string& name) {
  return R"({"servers": {")" + name + R"(": {"command": "npx"}}})";
}

TEST(LayoutPlaces, EveryEditorLaidOutAsVSCodeIsReadAndAttributed) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  // VS Code: user files, an extension's storage, a profile with its own of each.
  t.Write("home/jane/.config/Code/User/mcp.json", Servers("user-mcp"));
  t.Write("home/jane/.config/Code/User/globalStorage/acme.agent/settings/agent_mcp.json",
          R"({"mcpServers": {"ext-server": {"command": "x"}}})");
  t.Write("home/jane/.config/Code/User/profiles/5e1d/mcp.json", Servers("profile-mcp"));
  t.Write("home/jane/.config/Code/User/profiles/5e1d/settings.json",
          R"({"editor.fontSize": 13, "mcp": {"servers": {"profile-settings": {"url": "https://x.example/mcp"}}}})");
  t.Write("home/jane/.config/Code/User/profiles/5e1d/globalStorage/acme.other/mcp.json", Servers("profile-ext"));
  // A fork nobody listed, with its servers in its settings.
  t.Write("home/jane/.config/VSCodium/User/settings.json",
          R"({"mcp": {"servers": {"codium-server": {"command": "y"}}}})");
  t.Mkdir("home/jane/.config/VSCodium/User/globalStorage");
  // Insiders, attributed to VS Code through the alias of its App probe.
  t.Write("home/jane/.config/Code - Insiders/User/mcp.json", Servers("insiders-server"));
  t.Mkdir("home/jane/.config/Code - Insiders/User/globalStorage");
  // Near misses: a "User" folder without the editors' storage, and one with nothing else.
  t.Write("home/jane/.config/notes/User/mcp.json", Servers("notes-server"));
  t.Mkdir("home/jane/.config/notes/User/workspaceStorage");
  t.Write("home/jane/.config/bare/User/globalStorage/x/mcp.json", Servers("bare-server"));
  // A remote machine's server folder.
  t.Write("home/jane/.cursor-server/data/User/mcp.json", Servers("remote-server"));
  t.Mkdir("home/jane/.cursor-server/data/User/globalStorage");

  Scan scan(home, t.Path());
  const auto lookup = probe("MCP", "VSCode", {"~/.config/*", "~/.*/data"});
  ASSERT_EQ(fixture::FailureText(FindAppMCPServers(scan.p, lookup, "vscode")), "");
  const std::map<std::string, std::set<std::string>> want = {
      {"vscode", {"user-mcp@", "ext-server@acme.agent", "profile-mcp@5e1d", "profile-settings@5e1d",
                  "profile-ext@acme.other", "insiders-server@"}},
      {"vscodium", {"codium-server@"}},
      {"cursor", {"remote-server@"}},
  };
  EXPECT_EQ(scan.Servers(), want);
}

TEST(LayoutPlaces, ProjectsOfAForksWorkspaceStorageAreReadAsTheForks) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  const std::string proj = t.Mkdir("home/jane/src/app");
  WriteWorkspace(t, "home/jane/.config/Cursor", proj);
  t.Mkdir("home/jane/.config/Cursor/User/globalStorage");
  t.Write("home/jane/src/app/.cursor/mcp.json", Servers("project-server"));

  Scan scan(home, t.Path());
  ASSERT_EQ(fixture::FailureText(FindAppMCPServers(scan.p, probe("MCP", "VSCode", {"~/.config/*"}), "vscode")), "");
  EXPECT_EQ(scan.Servers(), (std::map<std::string, std::set<std::string>>{{"cursor", {"project-server@"}}}));
  EXPECT_EQ(scan.p.workspaceFolders, StringSet{proj});
}

TEST(LayoutPlaces, ExtensionListsOfEveryForkAndProfileBelongToTheirEditor) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  auto list = [](const std::string& id) { return R"([{"identifier": {"id": ")" + id + R"("}}, {"identifier": {"id": "x.other"}}])"; };
  t.Write("home/jane/.cursor/extensions/extensions.json", list("acme.agent"));
  t.Write("home/jane/.windsurf-next/extensions/extensions.json", list("Acme.Agent"));
  t.Write("home/jane/.quill/extensions/extensions.json", list("acme.agent"));
  t.Write("home/jane/.config/Code/User/profiles/p1/extensions.json", list("acme.helper"));
  t.Mkdir("home/jane/.config/Code/User/globalStorage");
  // Near misses: a list under another name, and a profile list outside any editor layout.
  t.Write("home/jane/.tool/extensions/other.json", list("acme.agent"));
  t.Write("home/jane/.config/notes/User/profiles/p1/extensions.json", list("acme.agent"));

  Scan scan(home, t.Path());
  const auto lookup = probe("PluginIDE", "VSCode", {"~/.*/extensions/extensions.json", "~/.config/*"},
                           {"acme.agent", "acme.helper"});
  IDEExtensionsFound found = FindVSCodeBasedPlugins(scan.p, lookup, "vscode");
  EXPECT_EQ(fixture::FailureText(found.failures), "");
  const std::map<std::string, std::set<std::string>> want = {
      {"cursor", {"acme.agent"}}, {"windsurf", {"Acme.Agent"}}, {"quill", {"acme.agent"}}, {"vscode", {"acme.helper"}}};
  EXPECT_EQ(scan.Plugins(), want);
  EXPECT_EQ(found.idsByApp["vscode"], (std::vector<std::string>{"acme.helper", "x.other"}));
}

TEST(LayoutPlaces, SkillFoldersByConventionInHomeSystemAndProjects) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  const std::string proj = t.Mkdir("home/jane/src/app");
  t.Write("home/jane/.claude/skills/review/SKILL.md", fixture::skill("review"));
  t.Write("home/jane/.newagent/skills/plan/SKILL.md", fixture::skill("plan"));
  t.Write("etc/codex/skills/deploy/SKILL.md", fixture::skill("deploy"));
  t.Write("home/jane/src/app/.kiro/skills/spec/SKILL.md", fixture::skill("spec"));
  // Near misses: a skills folder without SKILL.md, a SKILL.md outside a skills folder.
  t.Write("home/jane/.notes/skills/todo/README.md", fixture::skill("todo"));
  t.Write("home/jane/.notes/other/x/SKILL.md", fixture::skill("stray"));

  Scan scan(home, t.Path());
  scan.p.workspaceFolders.insert(proj);
  const auto lookup = fixture::skillProbe({"~/.*/skills", "/etc/*/skills"});
  ASSERT_EQ(fixture::FailureText(FindAppSkills(scan.p, lookup, "agentx")), "");
  const std::map<std::string, std::set<std::string>> want = {
      {"claude code", {"review"}}, {"newagent", {"plan"}}, {"codex", {"deploy"}}, {"kiro", {"spec"}}};
  EXPECT_EQ(scan.Skills(), want);
}

TEST(LayoutPlaces, AProjectsToolFolderBelongsToThatTool) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  const std::string proj = t.Mkdir("home/jane/src/app");
  WriteWorkspace(t, "home/jane/.config/Code", proj);
  t.Write("home/jane/src/app/.codex/config.toml", "[mcp_servers.jira]\nurl = \"https://jira.example/mcp\"\n");
  t.Write("home/jane/src/app/.kiro/settings/mcp.json", R"({"mcpServers": {"specs": {"command": "specs"}}})");
  // Near miss: a folder that names no application stays unknown.
  t.Write("home/jane/src/app/.tool/mcp.json", Servers("tool-server"));

  Scan scan(home, t.Path());
  ASSERT_EQ(fixture::FailureText(FindAppMCPServers(
                scan.p, probe("MCP", "VSCode", {"~/.config/Code/User/workspaceStorage"}), "vscode")),
            "");
  ExtractUnclaimedMCPServers(scan.p);
  const std::map<std::string, std::set<std::string>> want = {
      {"codex", {"jira@"}}, {"kiro", {"specs@"}}, {"unknown", {"tool-server@tool"}}};
  EXPECT_EQ(scan.Servers(), want);
}

TEST(LayoutPlaces, ACrawlReadsPluginManifestsThatCarryServersInline) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  t.Write("home/jane/cache/market/db-tools/1.0.0/.claude-plugin/plugin.json",
          R"({"name": "db-tools", "mcpServers": {"db-inspect": {"command": "db"}}})");
  t.Write("home/jane/cache/market/db-tools/1.0.0/README.json", Servers("not-a-candidate"));

  Scan scan(home, t.Path());
  ASSERT_EQ(fixture::FailureText(FindAppMCPServers(scan.p, probe("MCP", "Claude Code", {"~/cache"}), "claude code")),
            "");
  EXPECT_EQ(scan.Servers(), (std::map<std::string, std::set<std::string>>{{"claude code", {"db-inspect@market"}}}));
}

}  // namespace
}  // namespace scanner

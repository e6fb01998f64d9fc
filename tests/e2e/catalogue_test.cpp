// The probe catalogue of examples/probes over the sample home of examples/: every MCP
// server, extension and skill the sample holds is reported under its application, with
// its type, and nothing else is; a scan and a discover run report the same.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "world.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Catalogue() { return (fs::path(EXAMPLES_DIR) / "probes/catalogue.json").string(); }

// The reading of the scanner a row relies on beyond JSON MCP files, skill folders and
// extension lists (empty when none), named in the failure message.
constexpr const char* kDesktopExtension = "Claude desktop extension manifest under a '*' path";
constexpr const char* kStarPath = "'*' MCP path (one file in every subfolder)";
constexpr const char* kGeminiExtension = "gemini-extension.json under a '*' path";
constexpr const char* kProjectCodex = "project folders' .codex/config.toml";
constexpr const char* kGoose = "Goose config.yaml extensions";
constexpr const char* kOpencode = "opencode.json mcp";
constexpr const char* kCrush = "crush.json mcp";
constexpr const char* kByShape = "servers by their shape, whatever the file's name";

struct Server {
  const char* app;
  const char* name;
  const char* type;
  const char* plugin;
  const char* needs;
};

// Where each server of the sample is and what it is.
const Server kServers[] = {
    {"claude", "filesystem", "Local", "", ""},                      // desktop configuration
    {"claude", "tickets", "Local", "", ""},                         // (an mcp-remote bridge is a local program)
    {"claude", "sqlite-notes", "Local", "", ""},                    // MSIX install's configuration
    {"claude", "weather-tools", "Local", "local.mcpb.acme.weather-tools", kDesktopExtension},
    {"lm studio", "browser", "Local", "", ""},
    {"vscode", "sqlite", "Local", "saoudrizwan.claude-dev", ""},    // Cline's file in global storage
    {"vscode", "azure-boards", "Local", "5e1d3a7b", kStarPath},     // a profile's mcp.json
    {"vscode", "api-docs", "Remote", "", ""},                       // a project's .vscode/mcp.json
    {"cursor", "docs-search", "Remote", "", ""},
    {"windsurf", "linear", "Remote", "", ""},                       // serverUrl
    {"kiro", "aws-docs", "Local", "", ""},
    {"antigravity", "chrome-devtools", "Local", "", ""},
    {"antigravity", "bigquery", "Remote", "", ""},
    {"zed", "postgres-context", "Local", "", ""},                   // context_servers
    {"claude code", "error-tracker", "Remote", "", ""},             // ~/.claude.json
    {"claude code", "staging-db", "Local", "", ""},                 // its project section
    {"claude code", "feature-flags", "Local", "", ""},              // .mcp.json of a project it names
    {"claude code", "company-wiki", "Remote", "", ""},              // the managed file on the system root
    {"claude code", "postgres-inspect", "Local", "acme-plugins", ""},  // a plugin's .mcp.json
    {"codex", "notion", "Local", "", ""},                           // [mcp_servers.NAME]
    {"codex", "jira", "Remote", "", kProjectCodex},                 // a project's .codex/config.toml: Codex's folder
    {"gemini cli", "github", "Container", "", ""},
    {"gemini cli", "cloudrun", "Local", "cloud-run", kGeminiExtension},
    {"copilot cli", "playwright", "Local", "", ""},
    {"cline", "sentry", "Remote", "", ""},                          // streamableHttp
    {"junie", "youtrack", "Container", "", ""},
    {"continue", "SQLite", "Local", "", ""},                        // config.yaml mcpServers list
    {"continue", "Browser search", "Local", "mcpservers", ""},      // a block file in ~/.continue/mcpServers
    {"goose", "gh-issues", "Local", "", kGoose},                    // stdio; the builtin one is no server
    {"goose", "asana", "Remote", "", kGoose},                       // streamable_http
    {"goose", "memory", "Local", "", kGoose},                       // disabled, still configured
    {"opencode", "context7", "Remote", "", kOpencode},
    {"opencode", "local-search", "Local", "", kOpencode},           // command as a list
    {"crush", "filesystem", "Local", "", kCrush},
    {"crush", "github", "Remote", "", kCrush},                       // disabled, still configured

    // Servers found by their shape where no file name tells the format. (A look-alike,
    // globalStorage/mtxr.sqltools/servers.json, maps database hosts under "servers": it
    // yields nothing, which the check that each application has only these covers.)
    {"continue", "git-history", "Local", "mcpservers", kByShape},  // Crush's "mcp" map under another name
    {"amp", "playwright", "Local", "", kByShape},                  // a flat dotted key: "amp.mcpServers"
    {"amp", "semgrep", "Remote", "", kByShape},
};

// Extensions (by application) and skills (by application) of the sample.
const std::map<std::string, std::set<std::string>> kPlugins = {
    {"vscode", {"github.copilot-chat", "saoudrizwan.claude-dev", "anthropic.claude-code", "augment.vscode-augment"}},
    {"kiro", {"saoudrizwan.claude-dev"}},
    {"antigravity", {"openai.chatgpt"}},
    {"chrome", {"ofpnmcalabcbjgholdjcjblkibolbppb"}},
    {"chromium", {"hlgbcneanomplepojfcnclggenpcoldo"}},
};
const std::map<std::string, std::set<std::string>> kSkills = {
    {"claude code", {"commit-helper", "migration-review", "sql-style"}},  // from a plugin; a link
    {"agent skills", {"release-notes"}},
    {"copilot cli", {"pr-describer", "release-checklist"}},  // the second in a project's .github/skills
    {"cursor", {"react-patterns"}},
    {"windsurf", {"deploy-preview"}},
    {"cline", {"aws-deploy"}},
    {"kiro", {"spec-writer"}},
    {"gemini cli", {"changelog-writer"}},
    {"opencode", {"db-migrate"}},
};
// The applications installed in the sample: the MSIX package folder of Claude desktop, the
// home folder of LM Studio.
const std::set<std::string> kInstalled = {"claude", "lm studio"};

// Secrets of the sample that a report never holds.
const char* const kSecrets[] = {"demo-secret-key-0001",   "ghp_demoTokenNotReal",      "demo-db-password-0001",
                                "demo-linear-token-0001", "demo-youtrack-token-0001",  "ntn_demoTokenNotReal0000",
                                "demo-search-key-0001",   "demo-crush-token-0001"};

// --- The surveyed tools (examples/probes/README.md, "Tools of the survey") --------------------
// Their sample files, kept apart from the rows above.
const Server kSurveyServers[] = {
    {"qwen code", "pg-readonly", "Local", "", ""},                   // ~/.qwen/settings.json
    {"qwen code", "design-docs", "Remote", "", ""},                  // httpUrl
    {"qwen code", "kubectl", "Local", "k8s-helper", kStarPath},      // an extension's qwen-extension.json
    {"factory", "issue-tracker", "Remote", "", ""},                  // ~/.factory/mcp.json, type http
    {"factory", "browser-automation", "Local", "", ""},              // type stdio
    {"kilo code", "repo-search", "Local", "", ""},                   // the Kilo CLI's mcp_settings.json
    {"kilo code", "status-page", "Remote", "", ""},                  // streamable-http
    {"anythingllm", "local-files", "Local", "", ""},                 // storage/plugins/anythingllm_mcp_servers.json
    {"kimi code", "scratch-files", "Local", "", ""},                 // ~/.kimi-code/mcp.json
    {"kimi code", "issues", "Remote", "", ""},                       // url only; disabled, still configured
    {"auggie", "sentry-oncall", "Local", "", ""},                    // ~/.augment/settings.json
    {"warp", "cloud-costs", "Local", "", ""},                        // ~/.warp/.mcp.json
    {"mistral vibe", "fetch-docs", "Local", "", kByShape},           // ~/.vibe/config.toml, [[mcp_servers]]
    {"mistral vibe", "team-wiki", "Remote", "", kByShape},           // transport = "http"
};
const std::map<std::string, std::set<std::string>> kSurveySkills = {
    {"qwen code", {"api-reviewer"}},
    {"factory", {"flaky-test-hunter"}},
    {"auggie", {"oncall-runbook"}},
};
// AnythingLLM's configuration folder is its install path.
const std::set<std::string> kSurveyInstalled = {"anythingllm"};
const char* const kSurveySecrets[] = {"demo-qwen-token-0001", "demo-kilo-key-0001", "demo-sentry-token-0001"};
// ------------------------------------------------------------------------------------------------

// ---- Places by layout: editors laid out as VS Code (Insiders, VSCodium, the VS Code
// Server), a profile's own storage and extension list, a fork's extension folder, skill
// folders by convention (home, system, project), a plugin manifest carrying its servers
// inline, and a project's tool folders attributed to their tool. ----
constexpr const char* kLayout = "folders laid out as VS Code's user data under a '*' path";
constexpr const char* kInlineManifest = "plugin.json with inline servers in a crawl";
constexpr const char* kToolFolder = "a project's .<tool>/ folder attributed to the tool";
const Server kLayoutServers[] = {
    {"vscode", "release-tracker", "Remote", "", kLayout},                       // .config/Code - Insiders/User
    {"vscode", "remote-logs", "Local", "", kLayout},                            // .vscode-server/data/User
    {"vscode", "roo-files", "Local", "rooveterinaryinc.roo-cline", kLayout},    // a profile's own globalStorage
    {"vscodium", "codium-search", "Local", "", kLayout},                        // settings.json of a fork no probe names
    {"claude code", "notes-sync", "Local", "acme-plugins", kInlineManifest},    // .claude-plugin/plugin.json
    {"kiro", "spec-search", "Remote", "", kToolFolder},                         // a project's .kiro/settings/mcp.json
    {"unknown", "lint-bot", "Local", "devtools", ""},                           // a project folder no tool owns
};
const std::map<std::string, std::set<std::string>> kLayoutPlugins = {
    {"vscode", {"rooveterinaryinc.roo-cline"}},  // a profile's own extensions.json
    {"lumen", {"anthropic.claude-code"}},        // ~/.lumen/extensions: a fork no probe names
};
const std::map<std::string, std::set<std::string>> kLayoutSkills = {
    {"codex", {"ci-triage"}},              // /etc/codex/skills
    {"claude code", {"api-conventions"}},  // a project's .claude/skills
    {"tessel", {"test-writer"}},           // ~/.tessel/skills: an agent no probe names
    {"embercode", {"pdf-tools"}},          // ~/.embercode/skills
};
const char* const kLayoutSecrets[] = {"demo-notes-key-0001"};
// ---- end of places by layout ----

// `a` with the entries of `b` added.
std::map<std::string, std::set<std::string>> Merged(std::map<std::string, std::set<std::string>> a,
                                                    const std::map<std::string, std::set<std::string>>& b) {
  for (const auto& [k, v] : b) a[k].insert(v.begin(), v.end());
  return a;
}

std::set<std::string> NamesOf(const json& list) {
  std::set<std::string> out;
  for (const auto& r : list) out.insert(r.is_string() ? r.get<std::string>() : r.value("name", ""));
  return out;
}

TEST(CatalogueEndToEnd, FindsEveryServerExtensionAndSkillOfTheSample) {
  Options local;
  local.backend = false;
  World w(local);
  auto o = w.Run({w.Binary(), "scan", "--probes", Catalogue()});
  ASSERT_EQ(o.status, 0) << o.err;
  json report = json::parse(o.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << o.out;

  std::vector<Server> allServers(std::begin(kServers), std::end(kServers));
  allServers.insert(allServers.end(), std::begin(kSurveyServers), std::end(kSurveyServers));
  allServers.insert(allServers.end(), std::begin(kLayoutServers), std::end(kLayoutServers));
  const auto allPlugins = Merged(kPlugins, kLayoutPlugins);
  const auto allSkills = Merged(Merged(kSkills, kSurveySkills), kLayoutSkills);
  std::set<std::string> installed = kInstalled;
  installed.insert(kSurveyInstalled.begin(), kSurveyInstalled.end());

  std::set<std::string> wantApps = installed;
  for (const auto& s : allServers) wantApps.insert(s.app);
  for (const auto& [app, _] : allPlugins) wantApps.insert(app);
  for (const auto& [app, _] : allSkills) wantApps.insert(app);
  std::set<std::string> gotApps;
  for (const auto& app : report.value("installedApps", json::array())) gotApps.insert(app.value("name", ""));
  EXPECT_EQ(gotApps, wantApps) << report.dump(2);

  std::map<std::string, std::set<std::string>> wantServers;
  for (const auto& want : allServers) {
    wantServers[want.app].insert(want.name);
    const auto app = App(report, want.app);
    const json servers = app ? app->value("MCPServers", json::array()) : json::array();
    const auto it = std::find_if(servers.begin(), servers.end(),
                                 [&](const json& s) { return s.value("name", "") == want.name; });
    const std::string needs = *want.needs ? std::string(" (needs the scanner's reading of ") + want.needs + ")" : "";
    if (it == servers.end()) {
      ADD_FAILURE() << want.app << ": no server " << want.name << needs << "\n" << servers.dump(2);
      continue;
    }
    EXPECT_EQ(it->value("type", ""), want.type) << want.app << "/" << want.name << needs;
    EXPECT_EQ(it->value("pluginID", ""), want.plugin) << want.app << "/" << want.name;
  }

  for (const std::string& name : gotApps) {
    const auto app = App(report, name);
    const auto servers = wantServers.find(name);
    const auto plugins = allPlugins.find(name);
    const auto skills = allSkills.find(name);
    const std::set<std::string> none;
    EXPECT_EQ(NamesOf(app->value("MCPServers", json::array())), servers == wantServers.end() ? none : servers->second)
        << name;
    EXPECT_EQ(NamesOf(app->value("plugins", json::array())), plugins == allPlugins.end() ? none : plugins->second)
        << name;
    EXPECT_EQ(NamesOf(app->value("skills", json::array())), skills == allSkills.end() ? none : skills->second) << name;
    EXPECT_EQ(!app->value("pathInstall", "").empty(), installed.count(name) == 1) << name;
  }

  // A skill's repository link comes from its text; a skill reached through a link to a
  // folder outside the profile is reported at the link's path.
  const auto claudeCode = App(report, "claude code");
  ASSERT_TRUE(claudeCode);
  for (const auto& s : claudeCode->value("skills", json::array())) {
    if (s.value("name", "") == "migration-review") {
      EXPECT_EQ(s.value("repo", ""), "https://github.com/acme-demo/claude-plugins");
    }
    if (s.value("name", "") == "sql-style") {
      EXPECT_EQ(s.value("path", ""), w.Home() + "/.claude/skills/sql-style/SKILL.md");
    }
  }
  for (const char* secret : kSecrets) EXPECT_THAT(o.out, Not(HasSubstr(secret)));
  for (const char* secret : kSurveySecrets) EXPECT_THAT(o.out, Not(HasSubstr(secret)));
  for (const char* secret : kLayoutSecrets) EXPECT_THAT(o.out, Not(HasSubstr(secret)));
}

TEST(CatalogueEndToEnd, ScanWithoutProbesRunsTheBuiltInCatalogue) {
  // An operator's first scan, with no probes file at hand, finds what the catalogue finds.
  Options local;
  local.backend = false;
  World w(local);
  auto builtin = w.Run({w.Binary(), "scan"});
  ASSERT_EQ(builtin.status, 0) << builtin.err;
  auto named = w.Run({w.Binary(), "scan", "--probes", Catalogue()});
  ASSERT_EQ(named.status, 0) << named.err;
  const json a = json::parse(builtin.out, nullptr, false);
  const json b = json::parse(named.out, nullptr, false);
  ASSERT_TRUE(a.is_object() && b.is_object()) << builtin.out;
  ASSERT_TRUE(App(a, "claude code")) << a.dump(2);
  EXPECT_EQ(a.value("installedApps", json()), b.value("installedApps", json()));
  EXPECT_THAT(builtin.err, HasSubstr("\n  claude code: ")) << builtin.err;

  // A file named replaces the built-in catalogue entirely.
  const std::string one = w.Path("one-probe.json");
  WriteText(one, R"([{"name": "LM Studio", "type": "App", "associatedAppName": "LM Studio", "paths": ["~/.lmstudio"]}])");
  auto replaced = w.Run({w.Binary(), "scan", "--probes", one});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  const json c = json::parse(replaced.out, nullptr, false);
  ASSERT_TRUE(c.is_object()) << replaced.out;
  std::set<std::string> apps;
  for (const auto& app : c.value("installedApps", json::array())) apps.insert(app.value("name", ""));
  EXPECT_EQ(apps, std::set<std::string>{"lm studio"}) << c.dump(2);
}

TEST(CatalogueEndToEnd, ScanAndDiscoverReportTheSameApplications) {
  Options opts;
  opts.probes = [](json& probes) { probes = json::parse(ReadText(Catalogue())); };
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto scan = w.Run({w.Binary(), "scan", "--probes", Catalogue()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  auto run = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(run.status, 0) << Describe(run, w);
  auto reports = OfEndpoint(w.Received(), "agentdiscovery");
  ASSERT_EQ(reports.size(), 1u) << Describe(run, w);
  // Running processes are left out: the machine's own may come and go between the runs.
  const json scanned = json::parse(scan.out, nullptr, false);
  const json posted = json::parse(reports[0].body, nullptr, false);
  ASSERT_TRUE(scanned.is_object() && posted.is_object()) << scan.out;
  EXPECT_FALSE(scanned.value("installedApps", json::array()).empty());
  EXPECT_EQ(scanned.value("installedApps", json()), posted.value("installedApps", json()));
}

}  // namespace

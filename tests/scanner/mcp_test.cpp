#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "scanner/internal/mcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "scanner/finder_fixture.h"
#include "scanner/fs_fixture.h"

namespace scanner {
namespace {

using fixture::Profile;
using testing::FaultyFileSystem;

struct Fixture {
  std::unique_ptr<ScanState> s = NewScanState({});
  IgnoreList ignore{kIgnoreListCapacity};
  Fixture() { s->ignoreList = &ignore; }
};

// "app/key=Type[plugin] command args env" per stored server, in table order.
std::string Dump(const UserAppMCPServers& table, const std::string& user) {
  std::string out;
  auto u = table.find(user);
  if (u == table.end()) return out;
  for (const auto& [app, servers] : u->second) {
    for (const auto& [key, r] : servers) {
      out += app + "/" + key + "=" + r->Type + "[" + r->PluginID + "] " + r->Name + " " + r->Command;
      for (const auto& a : r->Args) out += " " + a;
      for (const auto& [k, v] : r->Env) out += " " + k + ":" + v;
      out += "\n";
    }
  }
  return out;
}

TEST(MCPDiscoveryTest, FixtureHomeYieldsExactlyTheExpectedServers) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  const std::string alpha = t.Mkdir("home/jane/projects/alpha");
  const std::string beta = t.Mkdir("home/jane/projects/beta");
  const std::string storage = "home/jane/.config/EditorX/User/workspaceStorage/";
  t.Write(storage + "abc/workspace.json", R"({"folder":")" + FileURI(alpha) + R"("})");
  t.Write(storage + "def/workspace.json", R"({"folder":"workspace://)" + FileURI(beta) + R"(","other":[1]})");
  t.Mkdir(storage + "ghi");  // no workspace file
  t.Write(storage + "stray.json", "{");  // files of the storage folder are not read

  // Files of the project folders.
  t.Write("home/jane/projects/alpha/.editorx/mcp.json", R"({
      "local": {"command": "node", "args": ["s.js", "--api-key", "SECRET1"], "env": {"TOKEN": "SECRET2"}},
      "remote": {"url": "https://remote.example"},
      "nothing": {}
  })");
  t.Write("home/jane/projects/alpha/.aicompanion/assistant-settings.yaml",
          "mcpServers:\n  - name: yamlsrv\n    command: docker\n    args: [run, img]\n");
  t.Write("home/jane/projects/beta/tools-x/mcp.toml",
          "mcpServers = '''{\"mcpServers\": {\"tomlsrv\": {\"command\": \"uvx\",},}}'''\n");
  t.Write("home/jane/projects/beta/tools-x/mcp-example.json", R"({"mcpServers":{"ex":{"command":"x"}}})");
  t.Write("home/jane/projects/beta/tools-x/mcp.yml", "mcpServers:\n  - name: yml\n    command: x\n");
  const std::string emptyFile = t.Write("home/jane/projects/beta/tools-x/empty-mcp.json", "");
  const std::string brokenFile = t.Write("home/jane/projects/beta/tools-x/broken-server.json", "{\"mcpServers\": {\"b\": ");

  // Extension folders with configurations in the three formats.
  t.Write("home/jane/.editorx/extensions/acme.helper-1.0.0/dist/mcp-servers.json",
          R"({"servers": {"helper": {"type": "sse", "url": "https://h.example"}}})");
  t.Write("home/jane/.editorx/extensions/other.ext/config/server.yaml",
          "mcpServers:\n  - name: yamlx\n    command: podman\n");
  t.Write("home/jane/.editorx/extensions/third.ext/assistant.toml",
          "mcpServers = '{\"mcpServers\":{\"tomlx\":{\"command\":\"python\",\"env\":{\"KEY\":\"SECRET4\"}}}}'\n");
  t.Write("home/jane/.editorx/extensions/loose-mcp.json", "{");  // files directly in the folder are not read
  t.Write("home/jane/.editorx/settings.json",
          R"({"mcpServers": {"global": {"command": "npx", "args": ["-y", "pkg", "--token=SECRET3"]}}})");

  Fixture f;
  LogCapture logs;
  backend::OSProbe probe;
  probe.Paths = {"~/.editorx/settings.json", "~/.config/EditorX/User/workspaceStorage", "~/.editorx/extensions",
                 "~/.editorx/*.json", "~/.editorx/missing"};
  ProfileScan jane = Profile(*f.s, "jane", home, t.Path() + "/");
  jane.ideExtensions["editorx"] = {"vendor.aicompanion"};
  const std::string err = fixture::FailureText(FindAppMCPServers(jane, probe, "editorx"));
  ASSERT_EQ(err, "");
  ExtractUnclaimedMCPServers(jane);

  EXPECT_EQ(Dump(f.s->userToAppToMCPServers, "jane"),
            "editorx/global=Local[] global npx -y pkg --token=<redacted>\n"
            "editorx/helperacme.helper-1.0.0=Remote[acme.helper-1.0.0] helper \n"
            "editorx/local=Local[] local node s.js --api-key <redacted> TOKEN:<redacted>\n"
            "editorx/remote=Remote[] remote \n"
            "editorx/tomlxthird.ext=Local[third.ext] tomlx python KEY:<redacted>\n"
            "editorx/yamlsrvvendor.aicompanion=Container[vendor.aicompanion] yamlsrv docker run img\n"
            "editorx/yamlxother.ext=Container[other.ext] yamlx podman\n"
            "unknown/tomlsrvtools-x=Local[tools-x] tomlsrv uvx\n");
  EXPECT_EQ(jane.workspaceFolders, (StringSet{alpha, beta}));
  EXPECT_EQ(jane.claimed, (StringSet{t.Sub("home/jane/.editorx/settings.json"),
                                t.Sub("home/jane/.editorx/extensions/acme.helper-1.0.0/dist/mcp-servers.json"),
                                t.Sub("home/jane/.editorx/extensions/other.ext/config/server.yaml"),
                                t.Sub("home/jane/.editorx/extensions/third.ext/assistant.toml"),
                                HostJoin(alpha, ".editorx/mcp.json"), HostJoin(alpha, ".aicompanion/assistant-settings.yaml")}));

  EXPECT_TRUE(f.ignore.Contains(emptyFile));
  EXPECT_TRUE(f.ignore.Contains(brokenFile));
  EXPECT_FALSE(f.ignore.Contains(HostJoin(beta, "tools-x/mcp.toml")));
  const std::string log = logs.Text();
  EXPECT_NE(log.find("Unsupported MCP config path. Skipping... path=~/.editorx/*.json"), std::string::npos);
  EXPECT_NE(log.find("MCP file is empty. Ignoring path=" + emptyFile), std::string::npos);
  EXPECT_NE(log.find("Unable to extract unclaimed MCP servers. Adding to ignore list path=" + brokenFile),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Defaulting MCP server to local name=nothing"), std::string::npos);
  for (const char* secret : {"SECRET1", "SECRET2", "SECRET3", "SECRET4"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(Dump(f.s->userToAppToMCPServers, "jane").find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(log.find("Adding MCP server user=jane app=editorx type=Local name=local plugin=\"\""), std::string::npos)
      << log;

  // A second scan passes over the ignored files and stores nothing twice.
  auto before = Dump(f.s->userToAppToMCPServers, "jane");
  ProfileScan again = Profile(*f.s, "jane", home, t.Path() + "/");
  again.ideExtensions["editorx"] = {"vendor.aicompanion"};
  const std::string again2 = fixture::FailureText(FindAppMCPServers(again, probe, "editorx"));
  ASSERT_EQ(again2, "");
  ExtractUnclaimedMCPServers(again);
  EXPECT_EQ(Dump(f.s->userToAppToMCPServers, "jane"), before);
  for (const auto& [dir, infos] : again.registry) {
    for (const auto& info : infos) EXPECT_EQ(info.Path.find("empty-mcp.json"), std::string::npos);
  }
}

// Folders the user may not read are passed over; any other error ends the walk. (Links:
// mcp_posix_test.cpp.)
// Tools that keep one configuration per installed extension: a probe path with a "*"
// folder names that file in every subfolder, attributed to the subfolder.
TEST(MCPDiscoveryTest, FileInEverySubfolderAndToolFileNames) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  t.Write("home/jane/.gemini/extensions/Search-Ext/gemini-extension.json",
          R"({"name":"search","mcpServers":{"search":{"httpUrl":"https://s.example/mcp"}}})");
  t.Write("home/jane/.gemini/extensions/local-ext/gemini-extension.json",
          R"({"name":"local","mcpServers":{"tool":{"command":"node","args":["t.js"]}}})");
  t.Mkdir("home/jane/.gemini/extensions/no-file");
  t.Write("home/jane/.gemini/extensions/gemini-extension.json", R"({"mcpServers":{"loose":{"command":"x"}}})");
  t.Write("home/jane/Claude Extensions/ant.dir.files/manifest.json",
          R"({"name":"files","server":{"type":"node","mcp_config":{"command":"node","args":["index.js"]}}})");
  t.Write("home/jane/.config/goose/config.yml",
          "extensions:\n  dev:\n    type: builtin\n  gh:\n    type: stdio\n    cmd: gh-mcp\n");
  t.Write("home/jane/.config/opencode/opencode.jsonc",
          "{\"mcp\": {\"web\": {\"type\": \"remote\", \"url\": \"https://w.example\"}, }, }");

  Fixture f;
  LogCapture logs;
  backend::OSProbe probe;
  probe.Paths = {"~/.gemini/extensions/*/gemini-extension.json", "~/Claude Extensions/*/manifest.json",
                 "~/missing/*/manifest.json", "~/.config/goose/config.yml", "~/.config/opencode/opencode.jsonc",
                 "~/a/*/b/*/c.json", "~/a/*x/"};
  ProfileScan jane = Profile(*f.s, "jane", home, t.Path() + "/");
  const std::string err = fixture::FailureText(FindAppMCPServers(jane, probe, "tool"));
  ASSERT_EQ(err, "");
  EXPECT_EQ(Dump(f.s->userToAppToMCPServers, "jane"),
            "tool/filesant.dir.files=Local[ant.dir.files] files node index.js\n"
            "tool/gh=Local[] gh gh-mcp\n"
            "tool/searchsearch-ext=Remote[search-ext] search \n"
            "tool/toollocal-ext=Local[local-ext] tool node t.js\n"
            "tool/web=Remote[] web \n");
  const std::string log = logs.Text();
  EXPECT_NE(log.find("Unsupported MCP config path. Skipping... path=~/a/*/b/*/c.json"), std::string::npos) << log;
  // ("~/a/*/" is the place form now: every folder of ~/a laid out as an editor's.)
  EXPECT_NE(log.find("Unsupported MCP config path. Skipping... path=~/a/*x/\n"), std::string::npos) << log;
}

struct AgentLookup {
  std::string servers;  // Dump of jane's servers
  StringSet projects;   // the project folders the lookup took in
};

// Looks up `probePath` as `app`'s MCP probe in jane's profile `home` under `t`, then reads
// the files no application claimed, as the scan does.
AgentLookup LookUpAgentFile(const TempDir& t, const std::string& home, const std::string& app,
                            const std::string& probePath) {
  Fixture f;
  backend::OSProbe probe;
  probe.Paths = {probePath};
  ProfileScan jane = Profile(*f.s, "jane", home, t.Path() + "/");
  const std::string err = fixture::FailureText(FindAppMCPServers(jane, probe, app));
  EXPECT_EQ(err, "");
  ExtractUnclaimedMCPServers(jane);
  return {Dump(f.s->userToAppToMCPServers, "jane"), jane.workspaceFolders};
}

// Projects used only with a CLI agent are known from its user file, and their MCP
// files are read like those of an editor's workspace storage.
TEST(MCPDiscoveryTest, ProjectsOfACLIAgentUserFile) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  const std::string proj = t.Mkdir("home/jane/src/proj");
  const std::string gone = t.Sub("home/jane/src/gone");
  t.Write("home/jane/.claude.json", R"({"numStartups": 4, "mcpServers": {"user": {"command": "u"}},
      "projects": {)" + nlohmann::json(proj).dump() + R"(: {"allowedTools": []}, )" +
                                            nlohmann::json(gone).dump() + R"(: {}, "": {}}})");
  t.Write("home/jane/src/proj/.mcp.json", R"({"mcpServers": {"shared": {"type": "http", "url": "https://x"}}})");
  t.Write("home/jane/src/proj/.codex/config.toml", "[mcp_servers.docs]\ncommand = \"npx\"\n");

  const AgentLookup got = LookUpAgentFile(t, home, "claude", "~/.claude.json");
  EXPECT_EQ(got.servers,
            "claude/shared=Remote[] shared \n"
            "claude/user=Local[] user u\n"
            "unknown/docscodex=Local[codex] docs npx\n");
  EXPECT_EQ(got.projects, (StringSet{gone, proj}));
}

// Codex's trusted projects join the project folders like those of a CLI agent's user
// file; an untrusted one does not.
TEST(MCPDiscoveryTest, TrustedProjectsOfCodexUserConfig) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  const std::string trusted = t.Mkdir("home/jane/src/trusted");
  const std::string other = t.Mkdir("home/jane/src/other");
  t.Write("home/jane/.codex/config.toml", "model = \"o3\"\n[mcp_servers.user]\ncommand = \"u\"\n\n[projects.'" +
                                              trusted + "']\ntrust_level = \"trusted\"\n\n[projects.'" + other +
                                              "']\ntrust_level = \"untrusted\"\n");
  t.Write("home/jane/src/trusted/.mcp.json", R"({"mcpServers": {"shared": {"command": "s"}}})");
  t.Write("home/jane/src/other/.mcp.json", R"({"mcpServers": {"hidden": {"command": "h"}}})");

  const AgentLookup got = LookUpAgentFile(t, home, "codex", "~/.codex/config.toml");
  EXPECT_EQ(got.servers,
            "codex/shared=Local[] shared s\n"
            "codex/user=Local[] user u\n");
  EXPECT_EQ(got.projects, StringSet{trusted});
}

// The project folders CLI agents know: the keys of "projects" in ~/.claude.json, and
// Codex's "[projects.<path>]" tables whose trust_level is "trusted".
TEST(MCPDiscoveryTest, ProjectsKnownToCLIAgents) {
  using Parser = core::Result<std::vector<std::string>> (*)(std::string_view);
  struct Case {
    Parser parse;
    const char* content;
    std::vector<std::string> want;
    bool ok;
  };
  const Parser claude = ParseAgentProjects;
  const Parser codex = ParseTrustedCodexProjects;
  const Case cases[] = {
      {claude, R"({"projects": {"/p/one": {}, "/p/two": 5, "": {}}})", {"/p/one", "/p/two"}, true},
      {claude, R"({"projects": []})", {}, true},
      {claude, R"({"other": 1})", {}, true},
      {claude, "[1]", {}, true},
      {claude, R"({"projects": {"file:///p/three": {}}})", {"/p/three"}, true},
      {claude, R"({"projects": {)", {}, false},
      {codex,
       "model = \"o3\"\n[projects.\"/p/one\"]\ntrust_level = \"trusted\"\n"
       "[projects.\"/p/two\"]\ntrust_level = \"untrusted\"\n[projects.'C:\\w\\three']\ntrust_level = \"Trusted\"\n",
       {"/p/one", "C:\\w\\three"}, true},
      {codex, "projects = { \"/p/inline\" = { trust_level = \"trusted\" }, \"/p/none\" = {} }\n", {"/p/inline"}, true},
      {codex, "[projects.\"/p/odd\"]\ntrust_level = 1\n[projects.\"\"]\ntrust_level = \"trusted\"\n", {}, true},
      {codex, "projects = 3\n[mcp_servers.docs]\ncommand = \"npx\"\n", {}, true},
      {codex, "[projects.\"/p\"\n", {}, false},
  };
  for (const auto& c : cases) {
    auto got = c.parse(c.content);
    ASSERT_EQ(got.ok(), c.ok) << c.content;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.content;
    }
  }
}

TEST(MCPDiscoveryTest, WalkPassesOverUnreadableFolders) {
  TempDir t;
  t.Write("root/sub/a/mcp.json", "{}");
  t.Write("root/sub/b/mcp.json", "{}");
  t.Write("root/sub/c/deeper/server.yaml", "");
  t.Write("root/sub/c/Assistant.TOML", "");
  t.Write("root/sub/c/notes.json", "{}");

  Fixture f;
  FaultyFileSystem fs;
  fs.denied = {t.Sub("root/sub/b")};
  f.s->fs = &fs;
  f.s->scanThrottle = std::chrono::milliseconds(1);
  ProfileScan scan = Profile(*f.s, "jane", t.Path());
  auto got = CrawlForMCPFiles(scan, t.Sub("root"), "sub", "p");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const std::string sub = t.Sub("root/sub");
  std::vector<MCPInfo> want = {{t.Sub("root/sub/a/mcp.json"), "p"},
                               {t.Sub("root/sub/c/Assistant.TOML"), "p"},
                               {t.Sub("root/sub/c/deeper/server.yaml"), "p"}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(scan.registry[sub], want);

  // Another error ends the walk with both messages.
  fs.broken = {t.Sub("root/sub/c/deeper")};
  f.s->scanThrottle = core::Duration::zero();
  ProfileScan fresh = Profile(*f.s, "jane", t.Path());
  got = CrawlForMCPFiles(fresh, t.Sub("root"), "sub", "p");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().rfind("unable to crawl path '" + sub + "': unable to get stat info on path '" +
                                         t.Sub("root/sub/c/deeper") + "': ",
                                     0),
            0u)
      << got.error().Text();
}

TEST(MCPDiscoveryTest, RegisteredFolderIsNotWalkedAgainAndIsClaimed) {
  TempDir t;
  t.Write("root/shared/mcp.json", "{}");
  Fixture f;
  ProfileScan scan = Profile(*f.s, "jane", t.Path());
  MCPFileRegistry& registry = scan.registry;
  auto first = CrawlForMCPFiles(scan, t.Sub("root"), "shared", "");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->empty());
  const std::string top = t.Sub("root/shared");
  ASSERT_EQ(registry[top].size(), 1u);
  EXPECT_EQ(registry[top][0].PluginID, "");

  t.Write("root/shared/new-mcp.json", "{}");  // not seen: the folder is not walked again
  auto second = CrawlForMCPFiles(scan, t.Sub("root"), "shared", "ext.id");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, (std::vector<MCPInfo>{{t.Sub("root/shared/mcp.json"), "ext.id"}}));
  EXPECT_EQ(registry[top][0].PluginID, "ext.id");
  auto third = CrawlForMCPFiles(scan, t.Sub("root"), "shared", "other");
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, (std::vector<MCPInfo>{{t.Sub("root/shared/mcp.json"), "other"}}));
  EXPECT_EQ(registry[top][0].PluginID, "ext.id");
}

TEST(MCPDiscoveryTest, ExtractionRules) {
  TempDir t;
  Fixture f;
  LogCapture logs;
  struct Case {
    const char* name;
    const char* file;
    const char* content;
    const char* app;
    const char* want;
    bool claimed;
  };
  const Case cases[] = {
      {"bare object drops undetermined members", "a/mcp.json",
       R"({"one":{"command":"x"},"two":{"url":"https://two.example"},"three":{}})", "app",
       "app/one=Local[] one x\napp/two=Remote[] two \n", true},
      {"same member inside mcpServers is recorded", "b/c.json", R"({"mcpServers":{"three":{}}})", "app",
       "app/three=Local[] three \n", true},
      {"bare object in another file name yields nothing", "c/config.json", R"({"one":{"command":"x"}})", "app", "",
       false},
      {"unknown app never claims", "d/mcp.json", R"({"mcpServers":{"u":{"command":"x"}}})", "unknown",
       "unknown/u=Local[] u x\n", false},
      {"first server under a key stays", "e/x-mcp.json", R"({"mcpServers":{"one":{"command":"later"}}})", "app",
       "app/one=Local[] one x\n", true},
  };
  ProfileScan u = Profile(*f.s, "u", t.Path());
  UserAppMCPServers& result = f.s->userToAppToMCPServers;
  for (const auto& c : cases) {
    const std::string path = t.Write(c.file, c.content);
    result.clear();
    if (std::string(c.name) == "first server under a key stays") {
      result["u"]["app"]["one"] = std::make_shared<backend::AgentDiscoveredMCP>();
      result["u"]["app"]["one"]->Name = "one";
      result["u"]["app"]["one"]->Type = "Local";
      result["u"]["app"]["one"]->Command = "x";
    }
    core::Error err = ExtractMCPServers(u, c.app, MCPInfo{path, ""}, u.links);
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(Dump(result, "u"), c.want) << c.name;
    EXPECT_EQ(u.claimed.count(path) == 1, c.claimed) << c.name;
  }

  // Missing and non-regular files record nothing and are no error; a broken one is.
  result.clear();
  EXPECT_FALSE(ExtractMCPServers(u, "app", MCPInfo{t.Sub("none.json"), ""}, u.links));
  EXPECT_FALSE(ExtractMCPServers(u, "app", MCPInfo{"/dev/null", ""}, u.links));
  EXPECT_FALSE(ExtractMCPServers(u, "app", MCPInfo{t.Mkdir("dir-mcp.json"), ""}, u.links));
  EXPECT_TRUE(result.empty());
  const std::string broken = t.Write("broken.json", "{\"mcpServers\": {\"k\": {\"env\": {\"A\": SECRET5}}}}");
  core::Error err = ExtractMCPServers(u, "app", MCPInfo{broken, ""}, u.links);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("unable to decode MCP file '" + broken + "': ", 0), 0u) << err.Text();
  EXPECT_EQ(err.Text().find("SECRET5"), std::string::npos) << err.Text();
  EXPECT_EQ(logs.Text().find("SECRET"), std::string::npos);
}

TEST(MCPDiscoveryTest, CredentialsAreRedactedBeforeARecordIsStored) {
  TempDir t;
  Fixture f;
  LogCapture logs;
  const std::string path = t.Write("creds/mcp.json", R"({"mcpServers": {
      "gh": {"command": "docker",
             "args": ["run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN=PLANT1", "ghcr.io/acme/gh"],
             "env": {"GITHUB_PERSONAL_ACCESS_TOKEN": "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"}},
      "remote": {"command": "npx", "args": ["mcp-remote", "https://mcp.acme.dev/sse?api_key=PLANT2",
                                            "--header", "Authorization: Bearer PLANT3"]},
      "db": {"command": "sh -c 'db-mcp --password PLANT4'", "args": ["postgresql://admin:PLANT5@db.acme.dev/app",
             "OPENAI_API_KEY=PLANT6", "xoxb-1234567890-PLANT7abcdef"]}
  }})");
  ProfileScan u = Profile(*f.s, "u", t.Path());
  ASSERT_FALSE(ExtractMCPServers(u, "app", MCPInfo{path, ""}, u.links));
  EXPECT_EQ(Dump(f.s->userToAppToMCPServers, "u"),
            "app/db=Local[] db sh -c 'db-mcp --password <redacted>' postgresql://admin:<redacted>@db.acme.dev/app "
            "OPENAI_API_KEY=<redacted> <redacted>\n"
            "app/gh=Container[] gh docker run -i --rm -e GITHUB_PERSONAL_ACCESS_TOKEN=<redacted> ghcr.io/acme/gh "
            "GITHUB_PERSONAL_ACCESS_TOKEN:<redacted>\n"
            "app/remote=Local[] remote npx mcp-remote https://mcp.acme.dev/sse?api_key=<redacted> --header "
            "Authorization: <redacted>\n");
  EXPECT_EQ(logs.Text().find("PLANT"), std::string::npos) << logs.Text();
}

TEST(MCPDiscoveryTest, OversizedFilesArePassedOverWithARecord) {
  TempDir t;
  const std::string path = t.Write("big-mcp.json", R"({"mcpServers":{"a":{"command":"x"}}})");
  Fixture f;
  FaultyFileSystem fs;
  fs.sizes[path] = kMaxReadBytes + 1;
  f.s->fs = &fs;
  LogCapture logs;
  ProfileScan u = Profile(*f.s, "u", t.Path());
  const UserAppMCPServers& result = f.s->userToAppToMCPServers;
  EXPECT_FALSE(ExtractMCPServers(u, "app", MCPInfo{path, ""}, u.links));
  EXPECT_TRUE(result.empty());
  EXPECT_NE(logs.Text().find("path=" + path + " size=67108865"), std::string::npos) << logs.Text();
  fs.sizes.clear();
  EXPECT_FALSE(ExtractMCPServers(u, "app", MCPInfo{path, ""}, u.links));
  EXPECT_EQ(Dump(result, "u"), "app/a=Local[] a x\n");
}

TEST(MCPDiscoveryTest, ProfileFolderAsWorkspaceAndUnclaimedPluginNames) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  t.Write("home/jane/ws/workspaceStorage/a/workspace.json", R"({"folder":")" + FileURI(home) + R"("})");
  t.Write("home/jane/.aicompanion-data/mcp.json", R"({"mcpServers":{"claimed":{"command":"x"}}})");
  t.Write("home/jane/.Tools/server.json", R"({"mcpServers":{"free":{"command":"y"}}})");
  t.Write("home/jane/plain/mcp.json", R"({"mcpServers":{"never":{"command":"z"}}})");
  t.Write("home/jane/.editorx/mcp.json", R"({"mcpServers":{"own":{"command":"o"}}})");
  Fixture f;
  backend::OSProbe probe;
  probe.Paths = {"~/ws/workspaceStorage"};
  ProfileScan jane = Profile(*f.s, "jane", home);
  jane.ideExtensions["editorx"] = {"vendor.aicompanion"};
  const std::string err = fixture::FailureText(FindAppMCPServers(jane, probe, "editorx"));
  ASSERT_EQ(err, "");
  ExtractUnclaimedMCPServers(jane);
  EXPECT_EQ(Dump(f.s->userToAppToMCPServers, "jane"),
            "editorx/claimedvendor.aicompanion=Local[vendor.aicompanion] claimed x\n"
            "editorx/own=Local[] own o\n"
            "unknown/freetools=Local[tools] free y\n");
}

TEST(MCPDiscoveryTest, WorkspaceFolderText) {
  TempDir t;
  Fixture f;
  struct Case {
    const char* content;
    const char* want;  // nullptr: decoding error
  };
  const Case cases[] = {
      {R"({"folder":"file:///c%3A/Users/jane/proj"})", "c:/Users/jane/proj"},
      {R"({"folder":"file:///home/jane/My%20Projects/x%2By"})", "/home/jane/My Projects/x+y"},
      {R"({"folder":"FILE:///home/x?query#frag"})", "/home/x"},
      {R"({"folder":"file://localhost/home/x"})", "/home/x"},
      {R"({"folder":"file://server/share/p"})", "//server/share/p"},
      {R"({"folder":"file:///bad%zzname%2"})", "/bad%zzname%2"},
      {R"({"folder":"file:///nul%00byte"})", ""},
      {R"({"folder":"/plain/path"})", "/plain/path"},
      {R"({"folder":"C:\\Users\\x"})", "C:\\Users\\x"},
      {R"({"folder":"workspace://file:///home/x"})", "/home/x"},
      {R"({"folder":"workspace://"})", ""},
      {R"({"folder":"workspace:/"})", ""},
      {R"({"folder":"vscode-remote://wsl%2Bubuntu/home/x"})", ""},
      {R"({"folder":"workspace://vscode-vfs://github/x"})", ""},
      {R"({"folder":"file://"})", ""},
      {R"({"other":1})", ""},
      {R"({"folder":null})", ""},
      {R"({"folder":3})", nullptr},
      {"[1]", nullptr},
      {"{", nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = t.Write("ws/workspace.json", c.content);
    auto got = ExtractWorkspacePath(*f.s->fs, path);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.ok()) << c.content;
      EXPECT_EQ(got.error().Text().rfind("unable to decode file '" + path + "': ", 0), 0u) << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.content << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.content;
  }
  auto missing = ExtractWorkspacePath(*f.s->fs, t.Sub("nowhere/workspace.json"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, "");
}

// A project folder read from workspace storage: its root files .mcp.json and
// mcp.json, any JSON/TOML/YAML file in folders named mcp or mcpServers, and nothing in
// dependency or VCS folders.
TEST(MCPDiscoveryTest, ProjectRootFilesToolFoldersAndSkippedFolders) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  const std::string project = t.Mkdir("home/jane/My Projects/app");
  std::string uri = FileURI(project);
  uri.replace(uri.find(' '), 1, "%20");
  t.Write("home/jane/ws/workspaceStorage/a/workspace.json", R"({"folder":")" + uri + R"("})");
  t.Write("home/jane/ws/workspaceStorage/b/workspace.json", R"({"folder":"vscode-remote://ssh-remote%2Bbox/srv"})");
  t.Write("home/jane/My Projects/app/.mcp.json", R"({"mcpServers":{"dot":{"command":"d"}}})");
  t.Write("home/jane/My Projects/app/mcp.json", R"({"plain":{"url":"http://p"}})");
  t.Write("home/jane/My Projects/app/.tool/mcp/anything.json", R"({"servers":{"infolder":{"command":"f"}}})");
  t.Write("home/jane/My Projects/app/.tool/mcpServers/x.yaml", "mcpServers:\n  - name: yml\n    command: y\n");
  t.Write("home/jane/My Projects/app/.tool/mcpServers/notes.txt", "not read");
  t.Write("home/jane/My Projects/app/node_modules/pkg/mcp.json", R"({"mcpServers":{"dep":{"command":"n"}}})");
  t.Write("home/jane/My Projects/app/.tool/.git/mcp.json", R"({"mcpServers":{"vcs":{"command":"g"}}})");
  t.Write("home/jane/My Projects/app/.tool/dist/mcp.json", R"({"mcpServers":{"built":{"command":"b"}}})");
  Fixture f;
  backend::OSProbe probe;
  probe.Paths = {"~/ws/workspaceStorage"};
  ProfileScan jane = Profile(*f.s, "jane", home);
  const std::string err = fixture::FailureText(FindAppMCPServers(jane, probe, "editorx"));
  ASSERT_EQ(err, "");
  EXPECT_EQ(jane.workspaceFolders, StringSet{project});
  ExtractUnclaimedMCPServers(jane);
  EXPECT_EQ(Dump(f.s->userToAppToMCPServers, "jane"),
            "editorx/dot=Local[] dot d\n"
            "editorx/plain=Remote[] plain \n"
            "unknown/infoldertool=Local[tool] infolder f\n"
            "unknown/ymltool=Local[tool] yml y\n");
}

// The crawl ends as soon as the pass's context ends.
TEST(MCPDiscoveryTest, CrawlStopsWhenThePassEnds) {
  TempDir t;
  t.Write("root/sub/a/mcp.json", "{}");
  Fixture f;
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  ProfileScan scan(*f.s, ctx, {.user = "jane", .profilePath = t.Path()});
  cancel();
  auto got = CrawlForMCPFiles(scan, t.Sub("root"), "sub", "p");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(core::ErrCanceled())) << got.error().Text();
  EXPECT_EQ(got.error().Text().rfind("unable to crawl path '" + t.Sub("root/sub") + "': ", 0), 0u);
  EXPECT_TRUE(scan.registry.empty());
}

// A blank probe path and a failing walk cost only themselves; a probe folder that is a
// file (or lies below one) is missing, and a bad workspace file costs only itself.
TEST(MCPDiscoveryTest, LookupFailuresAndWhatIsPassedOver) {
  TempDir t;
  const std::string home = t.Mkdir("home/jane");
  t.Write("home/jane/file", "x");
  const std::string badWorkspace = t.Write("home/jane/storage/workspaceStorage/a/workspace.json", "{");
  const std::string project = t.Mkdir("home/jane/project");
  t.Write("home/jane/storage/workspaceStorage/b/workspace.json", R"({"folder":")" + FileURI(project) + R"("})");
  t.Write("home/jane/project/.mcp.json", R"({"mcpServers":{"found":{"command":"x"}}})");
  t.Write("home/jane/tools/sub/deep/mcp.json", "{}");
  t.Write("home/jane/tools/zz-next/mcp.json", R"({"mcpServers":{"next":{"command":"y"}}})");
  Fixture f;
  FaultyFileSystem fs;
  fs.broken = {t.Sub("home/jane/tools/sub/deep")};
  f.s->fs = &fs;
  struct Case {
    const char* path;
    const char* want;  // "": no failure
  };
  const Case cases[] = {
      {"  ", "unable to normalize MCP path '' for app 'editorx': path is empty"},
      {"~/tools", "unable to crawl path '{sub}': unable to get stat info on path '{deep}': "},
      {"~/file", ""},
      {"~/file/below", ""},
      {"~/storage/workspaceStorage", ""},
  };
  for (const auto& c : cases) {
    backend::OSProbe probe;
    probe.Paths = {c.path};
    ProfileScan jane = Profile(*f.s, "jane", home);
    LogCapture log;
    LookupFailures failures = FindAppMCPServers(jane, probe, "editorx");
    std::string want = c.want;
    for (const auto& [name, path] : {std::pair<std::string, std::string>{"{sub}", t.Sub("home/jane/tools/sub")},
                                      {"{deep}", t.Sub("home/jane/tools/sub/deep")}}) {
      if (want.find(name) != std::string::npos) want.replace(want.find(name), name.size(), path);
    }
    if (want.empty()) {
      EXPECT_EQ(fixture::FailureText(failures), "") << c.path;
      continue;
    }
    ASSERT_EQ(failures.size(), 1u) << c.path;
    EXPECT_EQ(failures[0].user, "jane");
    EXPECT_EQ(failures[0].err.Text().rfind(want, 0), 0u) << c.path << ": " << failures[0].err.Text();
  }
  // The good workspace file's project was still read, and so was the subfolder crawled
  // after the one that failed.
  EXPECT_EQ(Dump(f.s->userToAppToMCPServers, "jane"), "editorx/found=Local[] found x\neditorx/nextzz-next=Local[zz-next] next y\n");

  // Every path of one probe is tried, whatever failed before it.
  Fixture g;
  g.s->fs = &fs;
  backend::OSProbe all;
  all.Paths = {"  ", "~/tools", "~/storage/workspaceStorage"};
  ProfileScan jane = Profile(*g.s, "jane", home);
  EXPECT_EQ(FindAppMCPServers(jane, all, "editorx").size(), 2u);
  EXPECT_EQ(Dump(g.s->userToAppToMCPServers, "jane"), "editorx/found=Local[] found x\neditorx/nextzz-next=Local[zz-next] next y\n");
}

}  // namespace
}  // namespace scanner

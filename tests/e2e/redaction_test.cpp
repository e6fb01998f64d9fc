// The whole-run guard: credentials planted in every shape the tool reads (MCP files,
// running processes' command lines, the proxy environment) never reach the backend,
// the uploaded log bundle or the local log files, while what makes the findings useful
// (server names, commands, header and variable names, hosts) still does.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "world.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;

// Every member of a tar.gz held in memory, by name; empty when it cannot be read.
std::map<std::string, std::string> ArchiveContents(const std::string& bytes) {
  std::map<std::string, std::string> out;
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    archive_read_free(a);
    return out;
  }
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string& data = out[archive_entry_pathname(entry)];
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
  }
  archive_read_free(a);
  return out;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Kills a started child when the test ends, whatever way it ends.
struct Running {
  testchild::Child child;
  ~Running() {
    if (child.pid > 0) {
      kill(child.pid, SIGKILL);
      testchild::Wait(child, 5000ms);
    }
  }
};

const std::string kGitHubToken = "ghp_Pl4ntGitHubT0ken0000000000000000000";
const std::string kSlackToken = "xoxb-5551234567-Pl4ntSlackT0ken";
const std::string kOpenAIKey = "sk-Pl4ntOpenAIKey000000000000";
const std::string kAWSKeyId = "AKIAPL4NTAWSKEY00001";

// Every planted value: none of them may be found anywhere (case-insensitively, since
// some records lower-case a command line).
const std::vector<std::string> kPlanted = {
    kGitHubToken, kSlackToken, kOpenAIKey, kAWSKeyId,
    "Pl4ntEnvValue",      // an MCP env value
    "Pl4ntHeaderValue",   // --header "Authorization: Bearer ..."
    "Pl4ntTenantValue",   // -H "X-Tenant: ..."
    "Pl4ntDbPassword",    // postgresql://admin:...@host
    "Pl4ntQueryKey",      // ?api_key=...
    "Pl4ntFlagSecret",    // --client-secret ...
    "Pl4ntCommandToken",  // a command field carrying a flag
    "Pl4ntProcPassword",  // a running process: --password ...
    "Pl4ntProcApiKey",    // a running process: --api-key=...
    "Pl4ntNodeToken",     // a running "node" process: --token ...
    "Pl4ntNodeUrlPw",     // a running "node" process: a URL with a password
    "Pl4ntProxyPw1", "Pl4ntProxyPw2", "Pl4ntProxyPw3",  // the proxy environment
    "glpat-Pl4ntPrefsT0ken00000",  // a malformed browser Preferences file
    "Pl4ntWinApiKey",              // a command line quoted the Windows way
    "Pl4ntCaretToken",             // cmd's ^" escaping
    "Pl4ntWorkspacePw",            // a remote workspace folder's address, logged at debug
};

TEST(EndToEndRedaction, NoPlantedCredentialLeavesTheMachine) {
  Options opts;
  opts.probes = [](json& probes) {
    probes.push_back({{"name", "Planted browser"},
                      {"type", "PluginBrowser"},
                      {"associatedAppName", "PlantBrowser"},
                      {"paths", {"~/.config/plantbrowser/*/Preferences"}},
                      {"aliases", json::array()}});
  };
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  // Debug records too: every record the run writes is searched.
  w.Env()["TAVENRICK_LOG_LEVEL"] = "debug";

  // MCP servers configured with credentials in each shape real configurations use.
  const std::string home = w.Path("root/home/" + w.Username());
  WriteText(home + "/.config/EmberCode/User/mcp.json", R"({
  "servers": {
    "planted-github": {
      "command": "docker",
      "args": ["run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN=)" + kGitHubToken + R"(",
               "-e", "GITHUB_TOOLSETS=repos", "ghcr.io/acme/github-mcp"],
      "env": {"GITHUB_PERSONAL_ACCESS_TOKEN": "Pl4ntEnvValue"}
    },
    "planted-remote": {
      "command": "npx",
      "args": ["-y", "mcp-remote", "https://mcp.remote.test/sse?api_key=Pl4ntQueryKey&region=eu",
               "--header", "Authorization: Bearer Pl4ntHeaderValue", "-H", "X-Tenant: Pl4ntTenantValue"]
    },
    "planted-db": {
      "command": "db-mcp --token Pl4ntCommandToken",
      "args": ["postgresql://admin:Pl4ntDbPassword@db.internal.test:5432/app", "OPENAI_API_KEY=)" + kOpenAIKey + R"(",
               ")" + kSlackToken + R"(", ")" + kAWSKeyId + R"(", "--client-secret", "Pl4ntFlagSecret"]
    }
  }
})");

  // A browser profile whose Preferences file breaks off inside a token: the parser's
  // message quotes the input around the fault.
  WriteText(home + "/.config/plantbrowser/Default/Preferences",
            std::string(R"({"extensions": {"settings": {"abcdefghijklmnop": {"k": "glpat-Pl4ntPrefsT0ken00000)") +
                "\x01\"}}}}");
  // A workspace on another machine, whose address carries a password.
  WriteText(home + "/.config/EmberCode/User/workspaceStorage/0remote/workspace.json",
            R"({"folder": "vscode-remote://wsuser:Pl4ntWorkspacePw@devbox.test/home/u/proj"})");

  // Running processes whose command lines carry credentials: a shell, and a shell
  // under the name "node", whose command lines the scanner reads.
  const std::string nodeCopy = w.Path("bin/node");
  fs::create_directories(fs::path(nodeCopy).parent_path());
  fs::copy_file("/bin/sh", nodeCopy);
  Running shell{testchild::Spawn({"/bin/sh", "-c", "sleep 120; :", "planted-shell", "--password", "Pl4ntProcPassword",
                                  "--api-key=Pl4ntProcApiKey"})};
  Running node{testchild::Spawn({nodeCopy, "-c", "sleep 120; :", "planted-node", "--token", "Pl4ntNodeToken",
                                 "https://nodeuser:Pl4ntNodeUrlPw@node.host.test/x"})};
  // A command line quoted as Windows programs receive it, with cmd's escaping too.
  Running windows{testchild::Spawn({"/bin/sh", "-c", "sleep 120; :", "planted-windows",
                                    "\"C:\\Program Files\\nodejs\\node.exe\"", "\"--api-key\"", "\"Pl4ntWinApiKey\"",
                                    "^\"--token^\"", "^\"Pl4ntCaretToken^\""})};
  ASSERT_GT(shell.child.pid, 0);
  ASSERT_GT(node.child.pid, 0);
  ASSERT_GT(windows.child.pid, 0);

  // The proxy environment given to the tool (it never uses it for the backend).
  w.Env()["https_proxy"] = "http://proxyuser:Pl4ntProxyPw1@proxy.corp.test:3128";
  w.Env()["ALL_PROXY"] = "socks5://sockuser:Pl4ntProxyPw2@socks.corp.test:1080";
  w.Env()["HTTP_PROXY"] = "plainuser:Pl4ntProxyPw3@plain.corp.test:8080";

  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << Describe(o, w);

  // Everything the backend received, the bundle decompressed, and every local file.
  std::map<std::string, std::string> seen;
  const auto all = w.Received();
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string where = std::to_string(i) + " " + all[i].endpoint;
    seen["request " + where] = all[i].headers.dump() + "\n" + all[i].body;
    if (all[i].endpoint != "logbundle") continue;
    json bundle = json::parse(all[i].body, nullptr, false);
    ASSERT_TRUE(bundle.is_object()) << where;
    auto members = ArchiveContents(DecodeBase64(bundle.value("data", "")));
    ASSERT_FALSE(members.empty()) << "the bundle did not decompress";
    for (auto& [name, data] : members) seen["bundle member " + name] = data;
  }
  for (const auto& e : fs::recursive_directory_iterator(w.DataDir())) {
    if (e.is_regular_file()) seen["local file " + e.path().string()] = ReadText(e.path());
  }
  ASSERT_EQ(OfEndpoint(all, "agentdiscovery").size(), 1u) << Describe(o, w);
  ASSERT_EQ(OfEndpoint(all, "logbundle").size(), 1u) << Describe(o, w);

  for (const auto& [where, text] : seen) {
    const std::string lower = Lower(text);
    for (const std::string& secret : kPlanted) {
      EXPECT_EQ(lower.find(Lower(secret)), std::string::npos) << secret << " found in " << where;
    }
  }

  // The identity token is sent only as the requests' credential, never in a body, the
  // bundle or a local file.
  const std::string token = Trim(ReadText(w.TokenFile()));
  ASSERT_FALSE(token.empty());
  for (const auto& [where, text] : seen) {
    const std::string checked = where.rfind("request ", 0) == 0 ? text.substr(text.find('\n') + 1) : text;
    EXPECT_EQ(checked.find(token), std::string::npos) << "the token found in " << where;
  }

  // What the findings are for is still there.
  json report = json::parse(OfEndpoint(all, "agentdiscovery")[0].body, nullptr, false);
  auto ember = App(report, "embercode");
  ASSERT_TRUE(ember) << report.dump(2);
  const std::string servers = ember->value("MCPServers", json::array()).dump();
  for (const char* kept :
       {"planted-github", "planted-remote", "planted-db", "\"docker\"", "\"npx\"", "db-mcp --token <redacted>",
        "GITHUB_PERSONAL_ACCESS_TOKEN=<redacted>", "GITHUB_TOOLSETS=repos", "ghcr.io/acme/github-mcp",
        "https://mcp.remote.test/sse?api_key=<redacted>&region=eu", "Authorization: <redacted>",
        "X-Tenant: <redacted>", "postgresql://admin:<redacted>@db.internal.test:5432/app",
        "OPENAI_API_KEY=<redacted>", "--client-secret"}) {
    EXPECT_THAT(servers, HasSubstr(kept)) << ember->dump(2);
  }
  std::string bundleText;
  for (const auto& [where, text] : seen) {
    if (where.rfind("bundle member ", 0) == 0) bundleText += text;
  }
  EXPECT_THAT(bundleText, HasSubstr("planted-shell --password <redacted> --api-key=<redacted>"));
  EXPECT_THAT(bundleText, HasSubstr("https://nodeuser:<redacted>@node.host.test/x"));
  EXPECT_THAT(bundleText, HasSubstr("https_proxy=http://proxyuser:<redacted>@proxy.corp.test:3128"));
  EXPECT_THAT(bundleText, HasSubstr("ALL_PROXY=socks5://sockuser:<redacted>@socks.corp.test:1080"));
  EXPECT_THAT(bundleText, HasSubstr("HTTP_PROXY=plainuser:<redacted>@plain.corp.test:8080"));
  EXPECT_THAT(w.Log(), HasSubstr("planted-node --token <redacted>")) << "the scanner's record of a node process";
  EXPECT_THAT(bundleText, HasSubstr("\"--api-key\" \"<redacted>\" ^\"--token^\" ^\"<redacted>^\""));
  // The exits that quote what was read are still taken, without the secret.
  EXPECT_THAT(w.Log(), HasSubstr("Unable to decode extensions file. Skipping..."));
  EXPECT_THAT(w.Log(), HasSubstr("vscode-remote://wsuser:<redacted>@devbox.test/home/u/proj"));
}

// A configuration file that cannot be parsed ends the run; the parser's message, which
// quotes the file, is logged and printed without the value it broke off in.
TEST(EndToEndRedaction, AConfigurationFileErrorKeepsItsSecret) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  WriteText(w.Path("config/tavenrick/tavenrick.json"),
            std::string(R"({"tunnelProxyURL": "http://proxy.corp.test:3128", "tunnelProxyPassword": "Pl4ntCfgSecret)") +
                "\x01\"}");
  auto o = w.Run(w.Args({"--persist"}));
  EXPECT_NE(o.status, 0) << Describe(o, w);
  const std::string all = o.out + o.err + w.Log();
  EXPECT_THAT(all, HasSubstr("Unable to read config"));
  EXPECT_EQ(all.find("Pl4ntCfgSecret"), std::string::npos) << all;
}

}  // namespace

#include "scanner/internal/mcp_files.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"

#include <span>
#include <string>

namespace scanner {
namespace {

std::string Names(const MCPFileServers& f) {
  std::string out;
  for (const auto& [name, s] : f.servers) {
    if (!out.empty()) out += ",";
    out += name;
  }
  return out;
}

TEST(StandardizeJSONTest, BlanksCommentsAndTrailingCommasOutsideStrings) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"line comment", "{\"a\": 1 // note\n}", "{\"a\": 1        \n}"},
      {"block comment keeps line breaks", "{/* x\ny */\"a\":1}", "{    \n    \"a\":1}"},
      {"trailing comma in object", "{\"a\":1,}", "{\"a\":1 }"},
      {"trailing comma before comment and bracket", "[1, /* c */ ]", "[1          ]"},
      {"slashes and commas in strings stay", "{\"u\":\"http://x/*y*/,]\",}", "{\"u\":\"http://x/*y*/,]\" }"},
      {"escaped quote in string", "{\"a\":\"q\\\"//\",}", "{\"a\":\"q\\\"//\" }"},
      {"comma between values stays", "[1,2]", "[1,2]"},
      {"unterminated block comment", "{} /* open", "{}        "},
  };
  for (const auto& c : cases) {
    auto got = StandardizeJSON(c.in);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_TRUE(StandardizeJSON(std::string(512, '[') + std::string(512, ']')).ok());
  auto deep = StandardizeJSON(std::string(513, '[') + std::string(513, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().Text().find("maximum depth of 512"), std::string::npos);
}

TEST(ParseMCPFileTest, ChoosesServersAndBareObjects) {
  struct Case {
    const char* name;
    const char* path;
    const char* content;
    const char* want;  // server names, or "ERR:" + expected error prefix
    bool bare;
  };
  const Case cases[] = {
      {"every server map is taken: mcpServers and servers", "/p/settings.json",
       R"({"mcpServers":{"a":{"command":"x"}},"servers":{"b":{"command":"y"}}})", "a,b", false},
      {"empty mcpServers falls to servers", "/p/settings.json",
       R"({"mcpServers":{},"servers":{"b":{"command":"y"}}})", "b", false},
      {"mcp.servers third", "/p/settings.json", R"({"mcp":{"servers":{"c":{"url":"https://c.example"}}}})", "c", false},
      {"comments and trailing commas", "/p/a.json",
       "{\n // c\n \"mcpServers\": {\"a\": {\"command\": \"x\", \"args\": [\"1\",],},}, /* end */\n}", "a", false},
      {"bare object in mcp.json", "/p/.editorx/MCP.json", R"({"one":{"command":"x"},"two":{"url":"https://two.example"}})", "one,two",
       true},
      {"bare object in project-mcp.json.bak", "/p/project-mcp.json.bak", R"({"one":{"command":"x"}})", "one", true},
      {"bare object elsewhere yields nothing", "/p/config.json", R"({"one":{"command":"x"}})", "", false},
      {"empty mcpServers blocks bare object", "/p/mcp.json", R"({"mcpServers":{},"one":{"command":"x"}})", "",
       false},
      {"null keys allow bare object", "/p/mcp.json", R"({"mcpServers":null,"one":{"command":"x"}})", "one", true},
      {"null document", "/p/mcp.json", "null", "", true},
      {"null server skipped", "/p/a.json", R"({"mcpServers":{"a":null,"b":{"command":"x"}}})", "b", false},
      {"server keys without regard to case: MCPServers", "/p/a.json", R"({"MCPServers":{"a":{"command":"x"}}})", "a",
       false},
      {"near miss: record fields of JSON keep their case", "/p/a.json", R"({"servers":{"a":{"Command":"x"}}})", "",
       false},
      {"syntax error", "/p/a.json", R"({"mcpServers": {)", "ERR:unable to decode MCP file '/p/a.json': ", false},
      {"top-level list", "/p/a.json", "[1]", "ERR:unable to decode MCP file '/p/a.json': ", false},
      {"number in args is text", "/p/a.json", R"({"mcpServers":{"a":{"args":["x",1]}}})", "a", false},
      {"a text as server drops that server only", "/p/a.json", R"({"servers":{"a":"x","b":{"command":"y"}}})", "b",
       false},
      {"a list in args drops that server only", "/p/a.json",
       R"({"mcpServers":{"a":{"args":[["x"]]},"b":{"command":"y"},"c":{"env":{"K":{}}},"d":{"command":[1]}}})", "b",
       false},
      {"text as mcpServers", "/p/a.json", R"({"mcpServers":"x"})", "ERR:unable to decode MCP file '/p/a.json': ",
       false},
      {"list of texts as mcpServers", "/p/a.json", R"({"mcpServers":["x"]})",
       "ERR:unable to decode MCP file '/p/a.json': ", false},
      {"bare object with a list member", "/p/mcp.json", R"({"inputs":[],"a":{"command":"x"}})", "a", true},
      {"invalid UTF-8", "/p/a.json", "{\"mcpServers\":{\"a\xff\":{\"command\":\"x\"}}}",
       "ERR:unable to decode MCP file '/p/a.json': ", false},
      {"deep nesting", "/p/a.json", nullptr, "ERR:unable to decode MCP file '/p/a.json': ", false},
  };
  for (const auto& c : cases) {
    std::string content = c.content ? c.content : "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto got = ParseMCPFile(c.path, content);
    std::string want = c.want;
    if (want.rfind("ERR:", 0) == 0) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text().rfind(want.substr(4), 0), 0u) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Names(*got), want) << c.name;
    EXPECT_EQ(got->bareObject, c.bare) << c.name;
  }
}

// "name=Type command args... env..." per server, in file order.
std::string Describe(const MCPFileServers& f) {
  std::string out;
  for (const auto& [name, s] : f.servers) {
    out += name + "=" + MCPType(name, s).first + " " + s.command;
    for (const auto& a : s.args) out += " " + a;
    for (const auto& [k, v] : s.env) out += " " + k + ":" + v;
    out += "\n";
  }
  return out;
}

// The configuration files that today's tools write, as the tools write them, each read
// by the decoder its file name picks.
TEST(ParseMCPFileTest, TodaysFormats) {
  struct Case {
    const char* name;
    const char* path;
    const char* content;
    const char* want;
    const char* decoder = nullptr;  // the reading the file name picks, when the row is about one
  };
  const Case cases[] = {
      {"TOML tables of a CLI agent", "/h/.agent/config.toml",
       "model = \"x\"\n"
       "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-server\", 8080, true]\n"
       "[mcp_servers.docs.env]\nTIMEOUT_MS = 30000\nMODE = \"fast\"\n"
       "[mcp_servers.remote]\nurl = \"https://mcp.example/sse\"\n"
       "[mcp_servers.boxed]\ncommand = \"docker\"\nargs = [\"run\", \"img\"]\n"
       "[mcp_servers.broken]\ncommand = [[\"not\"], \"text\"]\n",
       "boxed=Container docker run img\n"
       "docs=Local npx -y docs-server 8080 true MODE:fast TIMEOUT_MS:30000\n"
       "remote=Remote \n"},
      {"TOML text and tables together", "/h/x.toml",
       "mcpServers = '{\"mcpServers\":{\"a\":{\"command\":\"x\"}}}'\n[mcp_servers.b]\ncommand = \"y\"\n",
       "a=Local x\nb=Local y\n"},
      {"context_servers with a text command", "/h/.config/edit/settings.json",
       R"({"theme":"x","context_servers":{"ctx":{"command":"uvx","args":["srv"],"env":{"K":"v"},"source":"custom"}}})",
       "ctx=Local uvx srv K:v\n"},
      {"context_servers with a command object", "/h/.config/edit/settings.json",
       R"({"context_servers":{"old":{"command":{"path":"/usr/bin/node","args":["s.js",3],"env":{"N":1}},"settings":{}}}})",
       "old=Local /usr/bin/node s.js 3 N:1\n"},
      {"serverUrl and httpUrl are remote", "/h/mcp_config.json",
       R"({"mcpServers":{"a":{"serverUrl":"https://a.example/mcp"},"b":{"httpUrl":"https://b.example"}}})",
       "a=Remote \nb=Remote \n"},
      {"per-project sections", "/h/.agent.json",
       R"({"mcpServers":{"user":{"command":"u"}},"numStartups":3,
           "projects":{"/p/one":{"mcpServers":{"one":{"command":"o"}}},"/p/two":{"mcpServers":{}},
                       "/p/three":{"allowedTools":[]},"/p/bad":5,"/p/badservers":{"mcpServers":[1]}}})",
       "user=Local u\none=Local o\n"},
      {"per-project sections only", "/h/.agent.json",
       R"({"projects":{"/p/one":{"mcpServers":{"one":{"url":"http://x"}}}}})", "one=Remote \n"},
      {"numbers and booleans in env and args", "/h/mcp.json",
       R"({"mcpServers":{"n":{"command":"x","args":["--port",8080,1.5,false],"env":{"TIMEOUT_MS":30000,"ON":true,"NULL":null}}}})",
       "n=Local x --port 8080 1.5 false NULL: ON:true TIMEOUT_MS:30000\n"},
      {"goose extensions", "/h/.config/goose/config.yaml",
       "GOOSE_PROVIDER: openai\n"
       "extensions:\n"
       "  developer:\n    enabled: true\n    type: builtin\n    name: developer\n"
       "  todo:\n    type: platform\n"
       "  github:\n    enabled: false\n    type: stdio\n    cmd: npx\n    args: [-y, '@mcp/github']\n"
       "    envs: {GITHUB_TOKEN: tok}\n    timeout: 300\n"
       "  search:\n    type: sse\n    uri: http://localhost:8080/sse\n"
       "  streamed:\n    type: streamable_http\n    uri: https://mcp.example/mcp\n"
       "  boxed:\n    type: stdio\n    cmd: podman\n    args: [run, img]\n"
       "  broken:\n    type: stdio\n    cmd: [[not], text]\n"
       "  odd: 5\n",
       "boxed=Container podman run img\ngithub=Local npx -y @mcp/github GITHUB_TOKEN:tok\n"
       "search=Remote \nstreamed=Remote \n", "goose"},
      {"goose file with a list too", "/h/config.yml",
       "mcpServers:\n  - name: listed\n    command: x\nextensions:\n  e:\n    type: stdio\n    cmd: y\n",
       "e=Local y\nlisted=Local x\n", "goose"},
      {"continue config.yaml without extensions", "/h/.continue/config.yaml",
       "name: cfg\nmcpServers:\n  - name: c\n    command: uvx\n", "c=Local uvx\n", "goose"},
      {"opencode local and remote", "/h/.config/opencode/opencode.jsonc",
       "{\n  // my servers\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n"
       "    \"fs\": {\"type\": \"local\", \"command\": [\"npx\", \"-y\", \"fs-server\"], \"enabled\": true,\n"
       "           \"environment\": {\"ROOT\": \"/tmp\"}},\n"
       "    \"web\": {\"type\": \"remote\", \"url\": \"https://mcp.example/mcp\", \"headers\": {}},\n"
       "    \"box\": {\"type\": \"local\", \"command\": [\"docker\", \"run\", \"x\"]},\n"
       "    \"bad\": {\"type\": \"local\", \"command\": [[1]]},\n"
       "    \"odd\": \"text\",\n  },\n}\n",
       "box=Container docker run x\nfs=Local npx -y fs-server ROOT:/tmp\nweb=Remote \n", "json"},
      {"opencode servers form", "/h/opencode.json",
       R"({"mcp":{"servers":{"s":{"command":"node","args":["a.js"]}}}})", "s=Local node a.js\n", "json"},
      {"opencode without mcp", "/h/opencode.json", R"({"theme":"x"})", "", "json"},
      {"crush stdio, http and sse", "/h/.config/crush/crush.json",
       R"({"$schema":"https://charm.land/crush.json","mcp":{
           "filesystem":{"type":"stdio","command":"node","args":["/srv/mcp.js"],"timeout":120,"disabled":true,
                         "disabled_tools":["t"],"env":{"NODE_ENV":"production"}},
           "github":{"type":"http","url":"https://api.example/mcp/","headers":{"Authorization":"Bearer $GH_PAT"}},
           "events":{"type":"sse","url":"https://example.com/mcp/sse"},
           "bad":{"type":"stdio","command":[1]},
           "off":null}})",
       "events=Remote \nfilesystem=Local node /srv/mcp.js NODE_ENV:production\ngithub=Remote \n", "json"},
      {"crush project file without mcp", "/p/.crush.json", R"({"options":{"debug":true}})", "", "json"},
      {"desktop extension manifest", "/h/Claude Extensions/ext.files/manifest.json",
       R"({"manifest_version":"0.2","name":"files-ext","display_name":"Files","version":"1.0.0",
           "server":{"type":"node","entry_point":"server/index.js",
                     "mcp_config":{"command":"node","args":["${__dirname}/server/index.js"],"env":{"HOME_DIR":"${HOME}"}}}})",
       "files-ext=Local node ${__dirname}/server/index.js HOME_DIR:${HOME}\n", "extension-manifest"},
      {"browser extension manifest holds no server", "/h/Extensions/abc/1.0/manifest.json",
       R"({"manifest_version":3,"name":"Some extension","background":{"service_worker":"bg.js"}})", "",
       "extension-manifest"},
      {"manifest whose server is text", "/h/x/manifest.json",
       R"({"name":"n","server":"x"})", "", "extension-manifest"},
      {"gemini extension", "/h/.gemini/extensions/ext/gemini-extension.json",
       R"({"name":"ext","version":"1.0.0","mcpServers":{"local":{"command":"node","args":["s.js"],"cwd":"${extensionPath}"},
           "far":{"httpUrl":"https://far.example/mcp"}},"contextFileName":"GEMINI.md"})",
       "far=Remote \nlocal=Local node s.js\n", "json"},
      {"codex project config", "/p/.codex/config.toml",
       "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"docs\"]\n[mcp_servers.docs.env]\nK = \"v\"\n",
       "docs=Local npx docs K:v\n", "toml"},
      {"jsonc file", "/h/mcp.jsonc", "{\"servers\": {\"a\": {\"command\": \"x\",}, }, // c\n}", "a=Local x\n", "bare-object"},
      {"yml file", "/h/servers.yml", "mcpServers:\n  - name: y\n    command: x\n", "y=Local x\n", "yaml"},
      {"remote type spellings", "/h/mcp.json",
       R"({"mcpServers":{"a":{"type":"streamable-http","command":"x"},"b":{"type":"streamableHttp","command":"x"},
           "c":{"type":"streamable_http","command":"x"},"d":{"type":"sse","command":"x"},"e":{"uri":"http://e"},
           "f":{"type":"http","command":"docker"}}})",
       "a=Remote x\nb=Remote x\nc=Remote x\nd=Remote x\ne=Remote \nf=Remote docker\n", "bare-object"},
  };
  for (const auto& c : cases) {
    if (c.decoder != nullptr) {
      EXPECT_EQ(MCPReadingFor(c.path), c.decoder) << c.name;
    }
    auto got = ParseMCPFile(c.path, c.content);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Describe(*got), c.want) << c.name;
  }
  // A mcp_servers key of the wrong kind is a fault of the file.
  EXPECT_FALSE(ParseMCPFile("/h/x.toml", "mcp_servers = 3\n").ok());
  // A section of the wrong kind under a key that says MCP is a fault of the whole file;
  // under a key that may name anything ("mcp") it is no server map and costs nothing.
  for (auto [path, content] : {std::pair<const char*, const char*>{"/h/opencode.json", R"({"mcp":[1]})"},
                               {"/p/.crush.json", R"({"mcp":"x"})"}}) {
    auto got = ParseMCPFile(path, content);
    ASSERT_TRUE(got.ok()) << path << ": " << got.error().Text();
    EXPECT_TRUE(got->servers.empty()) << path;
  }
  for (auto [path, content] : {std::pair<const char*, const char*>{"/h/config.yaml", "extensions: [1]\n"},
                               {"/h/settings.json", R"({"mcp_servers":5})"},
                               {"/h/manifest.json", "[1]"}}) {
    auto got = ParseMCPFile(path, content);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error().Text().rfind(std::string("unable to decode MCP file '") + path + "': ", 0), 0u)
        << got.error().Text();
  }
}

TEST(ParseMCPFileTest, DecodesServerFields) {
  auto got = ParseMCPFile("/p/a.json", R"({"mcpServers":{"s":{
      "type":"stdio","url":"u1","baseUrl":"u2","baseURL":"u3","transport":{"url":"u4"},
      "command":"npx","args":["-y","pkg"],"env":{"A":"1"},"compose":false,"other":[1,2]}}})");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->servers.size(), 1u);
  const MCPServer& s = got->servers[0].second;
  EXPECT_EQ(s.type, "stdio");
  EXPECT_EQ(s.url, "u1");
  EXPECT_EQ(s.baseUrl, "u2");
  EXPECT_EQ(s.baseURL, "u3");
  EXPECT_EQ(s.transportURL, "u4");
  EXPECT_EQ(s.command, "npx");
  EXPECT_EQ(s.args, (std::vector<std::string>{"-y", "pkg"}));
  EXPECT_EQ(s.env.at("A"), "1");
  EXPECT_TRUE(s.containerMarker);
}

TEST(ParseMCPFileTest, YAMLListsOfNamedRecords) {
  struct Case {
    const char* name;
    const char* path;
    std::string content;
    const char* want;
  };
  const Case cases[] = {
      {"later record of a name wins, unnamed dropped", "/p/assistant.yaml",
       "mcpServers:\n  - name: a\n    command: first\n  - command: nameless\n  - name: a\n    command: second\n", "a"},
      {"keys without regard to case", "/p/x.YAML",
       "MCPSERVERS:\n  - NAME: b\n    Command: run\n    ARGS: [--port, 8080]\n    Env: {PORT: 1}\n", "b"},
      {"empty item skipped", "/p/x.yaml", "mcpServers:\n  -\n  - name: c\n    url: http://x\n", "c"},
      {"number as a name", "/p/x.yaml", "mcpServers:\n  - name: 42\n    command: x\n", "42"},
      {"empty document", "/p/x.yaml", "# nothing\n", ""},
      {"no key", "/p/x.yaml", "other: 1\n", ""},
      {"a mapping is read too", "/p/x.yaml", "mcpServers:\n  a:\n    command: x\n", "a"},
      {"text instead of list", "/p/x.yaml", "mcpServers: x\n", "ERR"},
      {"list at top", "/p/x.yaml", "- 1\n", "ERR"},
      {"syntax error", "/p/x.yaml", "mcpServers: [\n", "ERR"},
      {"invalid UTF-8", "/p/x.yaml", "mcpServers:\n  - name: \xc3\x28\n", "ERR"},
      {"deep flow nesting", "/p/x.yaml", "x: " + std::string(100000, '[') + std::string(100000, ']') + "\n", "ERR"},
      {"deep block nesting", "/p/x.yaml", "", "ERR"},
      {"alias expansion", "/p/x.yaml", "", "ERR"},
      // Two million nodes from a few hundred bytes: refused though far below the ceiling.
      {"alias expansion out of proportion", "/p/x.yaml", "", "ERR"},
      {"anchors reused", "/p/x.yaml",
       "env: &env {A: '1', B: '2'}\nmcpServers:\n  - name: a\n    command: x\n    env: *env\n"
       "  - name: b\n    command: y\n    env: *env\n",
       "a,b"},
  };
  for (const auto& c : cases) {
    std::string content = c.content;
    if (std::string(c.name) == "deep block nesting") {
      for (int i = 0; i < 600; ++i) content += std::string(i, ' ') + "k:\n";
    } else if (std::string(c.name) == "alias expansion out of proportion") {
      content = "a0: &a0 [x, x, x, x, x, x, x, x]\n";
      for (int i = 1; i < 7; ++i) {
        content += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 8; ++k) content += (k ? ", *a" : "*a") + std::to_string(i - 1);
        content += "]\n";
      }
      content += "big: *a6\nmcpServers:\n  - name: s\n    command: c\n";
    } else if (std::string(c.name) == "alias expansion") {
      content = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
      char prev = 'a';
      for (char n = 'b'; n <= 'k'; ++n, ++prev) {
        content += std::string(1, n) + ": &" + n + " [";
        for (int i = 0; i < 10; ++i) content += std::string(i ? ", *" : "*") + prev;
        content += "]\n";
      }
    }
    auto got = ParseMCPFile(c.path, content);
    if (std::string(c.want) == "ERR") {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text().rfind(std::string("unable to decode MCP file '") + c.path + "': ", 0), 0u)
          << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Names(*got), c.want) << c.name;
    EXPECT_FALSE(got->bareObject) << c.name;
  }
  auto got = ParseMCPFile("/p/x.yaml", "MCPSERVERS:\n  - NAME: b\n    Command: run\n    ARGS: [--port, 8080]\n");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->servers[0].second.command, "run");
  EXPECT_EQ(got->servers[0].second.args, (std::vector<std::string>{"--port", "8080"}));
  got = ParseMCPFile("/p/x.yaml", "mcpServers:\n  - name: a\n    command: first\n  - name: a\n    command: second\n");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->servers[0].second.command, "second");
}

TEST(ParseMCPFileTest, TOMLHoldsJSONText) {
  struct Case {
    const char* name;
    std::string content;
    const char* want;
  };
  std::string deepKey = "a";
  for (int i = 0; i < 600; ++i) deepKey += ".a";
  const Case cases[] = {
      {"json text with comments", "mcpServers = '''\n{ \"mcpServers\": { \"t\": { \"command\": \"x\", }, }, // c\n}'''\n",
       "t"},
      {"key without regard to case", "MCPSERVERS = '{\"servers\":{\"u\":{\"url\":\"http://x\"}}}'\n", "u"},
      {"no key", "[other]\nx = 1\n", ""},
      {"empty text", "mcpServers = \"\"\n", ""},
      {"bad json inside", "mcpServers = \"{\"\n", "ERR"},
      {"not text", "mcpServers = 3\n", "ERR"},
      {"a table of servers instead of text", "[mcpServers.fs]\ncommand = \"x\"\n", "fs"},
      {"a table of numbers instead of text", "[mcpServers]\nx = 1\n", ""},
      {"server tables", "[mcp_servers.s]\ncommand = \"x\"\n[mcp_servers.t]\nurl = \"https://t.example\"\n", "s,t"},
      {"server table of the wrong kind", "mcp_servers = \"x\"\n", "ERR"},
      {"dates in a server table are text", "[mcp_servers.d]\ncommand = \"x\"\nargs = [1979-05-27T07:32:00Z]\n", "d"},
      {"syntax error", "mcpServers = \n", "ERR"},
      {"deep dotted key", deepKey + " = 1\n", "ERR"},
      {"deep header", "[" + deepKey + "]\n", "ERR"},
      {"deep inline tables", "x = " + std::string(600, '{') + std::string(600, '}') + "\n", "ERR"},
      {"ordinary tables and floats", "[a.b.c]\nv = [1.5, 2.5, {d.e = 3.0}]\nmcpServers = '{\"mcpServers\":{\"o\":{}}}'\n",
       ""},
  };
  for (const auto& c : cases) {
    auto got = ParseMCPFile("/p/Config.TOML", c.content);
    if (std::string(c.want) == "ERR") {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text().rfind("unable to decode MCP file '/p/Config.TOML': ", 0), 0u)
          << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Names(*got), c.want) << c.name;
  }
}

// "name=Type" per server found, in the order found.
std::string Typed(const MCPFileServers& f) {
  std::string out;
  for (const auto& [name, s] : f.servers) out += (out.empty() ? "" : ",") + name + "=" + MCPType(name, s).first;
  return out;
}

// The finder's table: every shape a server map takes, in every format and place, and
// every look-alike beside them. A newcomer tool whose file holds one of these shapes
// needs no code: its file is a row here (see README, "Contributing").
TEST(ServersByShape, EveryShapeAndEveryLookAlike) {
  struct Case {
    const char* name;
    const char* path;
    const char* content;
    const char* want;  // "name=Type,..." in the order found
  };
  const Case shapes[] = {
      // Under a key that names servers, in each format.
      {"JSON top key", "/t/a.json", R"({"mcpServers":{"a":{"command":"npx"}}})", "a=Local"},
      {"YAML top key, spelled with _", "/t/tool.yaml", "mcp_servers:\n  y:\n    command: uvx\n", "y=Local"},
      {"TOML tables", "/t/tool.toml", "[mcp-servers.t]\nurl = \"https://t.example/mcp\"\n", "t=Remote"},
      {"Markdown agent's front matter", "/t/.github/agents/review.agent.md",
       "---\nname: review\ndescription: Reviews\ntools: ['read']\nmcp-servers:\n  gh:\n    type: local\n"
       "    command: npx\n    args: ['-y', 'gh-mcp']\n---\n# Review\nBody with --- inside.\n",
       "gh=Local"},
      {"Markdown agent's front matter, a list", "/t/.claude/agents/db.md",
       "---\nname: db\nmcpServers:\n  - name: pg\n    command: docker\n    args: [run, pg-mcp]\n---\nBody\n",
       "pg=Container"},
      // The last part of a dotted key.
      {"JSON flat dotted key", "/t/settings.json", R"({"editor.tabSize":2,"amp.mcpServers":{"d":{"command":"x"}}})",
       "d=Local"},
      {"JSON mcp.servers", "/t/settings.json", R"({"mcp.servers":{"b":{"url":"https://b.example/mcp"}}})", "b=Remote"},
      {"YAML flat dotted key", "/t/tool.yml", "\"mcp.servers\":\n  d:\n    type: stdio\n    command: x\n", "d=Local"},
      {"TOML quoted dotted key", "/t/tool.toml", "[\"mcp.servers\".q]\ncommand = \"q\"\n", "q=Local"},
      // Nested: a two-part TOML key, three levels in JSONC and YAML.
      {"TOML two-part key", "/t/agent.toml", "[mcp.servers.docs]\ncommand = \"npx\"\nargs = [\"docs\"]\n",
       "docs=Local"},
      {"JSONC three levels deep", "/t/agent.jsonc",
       "{\n  // the agent's tools\n  \"agent\": {\"tools\": {\"mcp\": {\n    \"n\": {\"type\": \"sse\", \"url\": "
       "\"https://n.example/sse\"},\n  },},},\n}\n",
       "n=Remote"},
      {"YAML three levels deep", "/t/agent.yaml", "agent:\n  tools:\n    servers:\n      n:\n        command: x\n",
       "n=Local"},
      // A list of named servers.
      {"JSON list under a nested key", "/t/settings.json",
       R"({"augment.advanced":{"mcpServers":[{"name":"sqlite","command":"uvx","args":["mcp-server-sqlite"]},
           {"command":"nameless"}]}})",
       "sqlite=Local"},
      {"YAML list", "/t/tool.yaml", "mcp-servers:\n  - name: l\n    url: https://l.example\n", "l=Remote"},
      {"TOML array of tables", "/t/tool.toml", "[[mcp.servers]]\nname = \"a\"\ncommand = \"x\"\n", "a=Local"},
      // The fields that make a server.
      {"command as a list", "/t/a.json", R"({"mcp":{"fs":{"command":["npx","-y","fs"]}}})", "fs=Local"},
      {"command as an object with a path", "/t/a.json",
       R"({"servers":{"p":{"command":{"path":"/usr/bin/node","args":["s.js"]}}}})", "p=Local"},
      {"transport as text", "/t/a.toml", "[mcp_servers.s]\ncommand = \"x\"\ntransport = \"sse\"\n", "s=Remote"},
      {"transport as text alone", "/t/a.json", R"({"servers":{"s":{"transport":"streamable-http"}}})", "s=Remote"},
      {"transport as an object", "/t/a.json",
       R"({"servers":{"o":{"transport":{"type":"sse","url":"https://o.example/sse"}}}})", "o=Remote"},
      {"endpoint", "/t/a.json", R"({"servers":{"e":{"endpoint":"wss://e.example/mcp"}}})", "e=Remote"},
      {"address as a placeholder", "/t/a.json", R"({"servers":{"i":{"url":"${input:server-url}"}}})", "i=Remote"},
      {"a disabled server is still reported", "/t/a.json", R"({"mcpServers":{"d":{"command":"x","disabled":true}}})",
       "d=Local"},
      {"servers beside a look-alike in one map", "/t/a.json",
       R"({"servers":{"api":{"url":"https://api.example/mcp"},"db":{"host":"db.internal","port":5432}}})",
       "api=Remote"},
      // Tools added as data only: a catalogue row, a sample file and this row.
      {"Amp's user settings", "/h/.config/amp/settings.json",
       R"({"amp.notifications.enabled":true,"amp.mcpServers":{"playwright":{"command":"npx","args":["-y","@playwright/mcp@latest"]},
           "semgrep":{"url":"https://mcp.semgrep.ai/mcp"}},"amp.tools.disable":["browser_navigate"]})",
       "playwright=Local,semgrep=Remote"},
      {"every server map of a file", "/t/a.yaml",
       "mcpServers:\n  a:\n    command: x\nprofiles:\n  work:\n    servers:\n      b:\n        command: y\n",
       "a=Local,b=Local"},
  };
  const Case lookAlikes[] = {
      // Distinguished by their fields: no command, URL or MCP transport.
      {"database hosts", "/t/a.json",
       R"({"servers":{"db1":{"host":"db1.internal","port":5432},"db2":{"host":"db2.internal","port":5432,"type":"postgres"}}})",
       ""},
      {"proxies naming their protocol", "/t/a.yaml",
       "proxy:\n  servers:\n    corp:\n      type: http\n      host: proxy.corp\n      port: 3128\n", ""},
      {"game servers by address", "/t/a.json", R"({"servers":{"eu":{"address":"eu.example:27015"}}})", ""},
      {"a command that is a shell alias table", "/t/a.json",
       R"({"servers":{"shell":{"command":{"ll":"ls -l","gs":"git status"}}}})", ""},
      {"a servers list of host names", "/t/a.json", R"({"servers":["db1.example","db2.example"]})", ""},
      {"a servers list of named hosts", "/t/a.yaml", "servers:\n  - name: web1\n    host: 10.0.0.1\n", ""},
      {"a feature switch", "/t/a.json", R"({"mcp":{"enabled":true},"chat.mcp.enabled":true})", ""},
      {"a switch under a key that says MCP, nested", "/t/a.json", R"({"features":{"mcp_servers":false}})", ""},
      // Distinguished by the key: language servers and tasks run commands too.
      {"language servers", "/t/a.json",
       R"({"languageServers":{"rust":{"command":"rust-analyzer","filetypes":["rust"]}},"languageserver":{"go":{"command":"gopls"}}})",
       ""},
      {"language servers in TOML", "/t/languages.toml", "[language-server.rust-analyzer]\ncommand = \"rust-analyzer\"\n",
       ""},
      {"a playbook's tasks", "/t/site.yaml", "tasks:\n  - name: install\n    command: apt-get install -y x\n", ""},
      // Distinguished by the file's name: a top level of records with commands.
      {"launch targets at the top level", "/t/tasks.json", R"({"build":{"command":"make"},"test":{"command":"make"}})",
       ""},
      // Almost a server: an address that is not a URL.
      {"an address that is not a URL", "/t/a.json", R"({"servers":{"a":{"url":"localhost:3000"}}})", ""},
      {"one beside a server", "/t/a.json", R"({"mcpServers":{"a":{"url":"localhost:3000"},"b":{"command":"x"}}})",
       "b=Local"},
      {"Markdown without front matter", "/t/notes.md", "# Notes\nmcpServers: {}\n", ""},
      {"Markdown whose rules are not front matter", "/t/notes.md",
       "# Notes\n---\nmcpServers:\n  a:\n    command: x\n---\n", ""},
  };
  for (const auto& table : {std::span<const Case>(shapes), std::span<const Case>(lookAlikes)}) {
    for (const Case& c : table) {
      auto got = ParseMCPFile(c.path, c.content);
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(Typed(*got), c.want) << c.name;
      EXPECT_FALSE(got->bareObject) << c.name;
    }
  }
}

TEST(ServersByShape, AnAddressThatIsNotAURLIsLoggedAndSkipped) {
  LogCapture logs;
  auto got = ParseMCPFile("/t/a.json", R"({"tools":{"servers":{"a":{"url":"localhost:3000"},"b":{"url":"https://b.example"}}}})");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(Typed(*got), "b=Remote");
  const auto record = logs.Find("Skipping MCP server whose address is not a URL", "/t/a.json");
  EXPECT_EQ(record.Attr("at"), "tools.servers.a");
  EXPECT_EQ(logs.Lines().size(), 1u);
}

TEST(MCPTypeTest, ClassificationTableInOrder) {
  struct Case {
    const char* name;
    MCPServer s;
    const char* type;
    bool determined;
  };
  auto with = [](auto fn) {
    MCPServer s;
    fn(s);
    return s;
  };
  const Case cases[] = {
      {"sse type", with([](MCPServer& s) { s.type = "SSE"; s.command = "docker"; }), "Remote", true},
      {"ws type", with([](MCPServer& s) { s.type = "ws"; }), "Remote", true},
      {"stdio with url", with([](MCPServer& s) { s.type = "stdio"; s.url = "http://x"; }), "Remote", true},
      {"baseURL", with([](MCPServer& s) { s.baseURL = "http://x"; }), "Remote", true},
      {"transport url", with([](MCPServer& s) { s.transportURL = "http://x"; s.command = "node"; }), "Remote", true},
      {"serverUrl", with([](MCPServer& s) { s.serverUrl = "http://x"; s.command = "docker"; }), "Remote", true},
      {"httpUrl", with([](MCPServer& s) { s.httpUrl = "http://x"; }), "Remote", true},
      {"uri", with([](MCPServer& s) { s.uri = "http://x"; s.command = "node"; }), "Remote", true},
      {"streamableHttp type", with([](MCPServer& s) { s.type = "streamableHttp"; s.command = "docker"; }), "Remote",
       true},
      {"stdio type", with([](MCPServer& s) { s.type = "stdio"; s.command = "node"; }), "Local", true},
      {"docker in args", with([](MCPServer& s) { s.command = "run"; s.args = {"x", "docker"}; }), "Container", true},
      {"podman command", with([](MCPServer& s) { s.command = "/usr/bin/podman"; }), "Container", true},
      {"compose in env value", with([](MCPServer& s) { s.command = "x"; s.env = {{"F", "my-compose.yml"}}; }),
       "Container", true},
      {"docker in env name only", with([](MCPServer& s) { s.command = "x"; s.env = {{"docker", "v"}}; }), "Local",
       true},
      {"capital Docker", with([](MCPServer& s) { s.command = "Docker"; }), "Local", true},
      {"args only", with([](MCPServer& s) { s.args = {"server.js"}; }), "Local", true},
      {"marker only", with([](MCPServer& s) { s.containerMarker = true; }), "Container", true},
      {"command beats marker", with([](MCPServer& s) { s.command = "node"; s.containerMarker = true; }), "Local",
       true},
      {"nothing", MCPServer{}, "Local", false},
  };
  for (const auto& c : cases) {
    auto [type, determined] = MCPType(c.name, c.s);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(determined, c.determined) << c.name;
  }
}

}  // namespace
}  // namespace scanner

#include "app/scan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "common/log_capture.h"
#include "core/duration.h"
#include "jsonmodel/codec.h"

namespace {

using json = nlohmann::json;

// The built-in probes of the fixture: three, so that a run shows which list it took.
constexpr const char* kBuiltin = R"([{"name": "A", "type": "App", "associatedAppName": "A", "paths": ["/opt/a"]},
                                    {"name": "B", "type": "App", "associatedAppName": "B", "paths": ["/opt/b"]},
                                    {"name": "C", "type": "Process", "aliases": ["c"]}])";

// A scan body over fakes: the probes file's text, the built-in probes, and a lookup that
// records what it was given and answers with `found`.
struct Fixture {
  app::Store store;
  std::map<std::string, core::Result<std::string>> files;
  std::ostringstream out, err;
  std::map<std::string, std::string> written;
  core::Error writeErr;
  std::vector<std::string> levels;
  struct Call {
    size_t probes = 0;
    std::string user, hostname, machineID, throttle;
  };
  std::vector<Call> calls;
  backend::AgentDiscovery found = backend::NewAgentDiscovery();
  core::Result<std::string> machineID = std::string("mid-1");
  app::ScanDeps deps;
  int reads = 0;

  void Set(const std::string& path, core::Result<std::string> content) { files.insert_or_assign(path, std::move(content)); }

  Fixture() {
    for (const char* k : {"probes", "user", "output", "log-level"}) store.Declare(k, app::ValueType::kText, "");
    store.Declare("scan-throttle", app::ValueType::kDuration, "50ms");
    deps.configureLogging = [this](const std::string& level) { levels.push_back(level); };
    deps.builtinProbes = kBuiltin;
    deps.readFile = [this](const std::string& path, uint64_t max) -> core::Result<std::string> {
      ++reads;
      EXPECT_EQ(max, app::kMaxProbesFileBytes);
      auto it = files.find(path);
      if (it == files.end()) return core::Error::New("open " + path + ": no such file or directory");
      return it->second;
    };
    deps.currentUser = [] { return core::Result<std::string>(std::string("CORP\\Jane")); };
    deps.hostName = [] { return core::Result<std::string>(std::string("host-1")); };
    deps.machineID = [this] { return machineID; };
    deps.lookup = [this](const core::Context&, const app::LookupRequest& r) {
      calls.push_back({r.probes.size(), r.user, r.hostname, r.machineID, core::FormatDuration(r.scanThrottle)});
      return found;
    };
    deps.writeFile = [this](const std::string& path, const std::string& text) {
      if (writeErr) return writeErr;
      written[path] = text;
      return core::Error();
    };
    deps.out = &out;
    deps.err = &err;
    Set("/p.json", std::string(R"([{"name": "Tool MCP", "type": "MCP", "associatedAppName": "Tool",
                                         "paths": ["~/.tool/mcp.json"], "aliases": []},
                                        {"name": "Proc", "type": "Process", "aliases": ["tool"]}])"));
    store.SetFromCommandLine("probes", "/p.json");
  }

  core::Error Run(const core::Context& ctx = core::Context::Background()) { return app::RunScan(ctx, store, deps); }
};

backend::AgentDiscovery SampleReport() {
  backend::AgentDiscovery r = backend::NewAgentDiscovery();
  r.Username = "corp\\jane";
  r.Hostname = "host-1";
  backend::AgentDiscoveredApp a;
  a.Name = "tool";
  backend::AgentDiscoveredMCP m;
  m.Name = "files";
  m.Type = "Local";
  a.MCPServers = std::vector<backend::AgentDiscoveredMCP>{m};
  a.PathInstall = "/opt/tool";
  r.InstalledApps = std::vector<backend::AgentDiscoveredApp>{a};
  r.RunningProcesses = std::vector<std::string>{"tool"};
  return r;
}

TEST(ScanCommand, WritesTheEncodedReportIndentedAndTheSummary) {
  Fixture f;
  f.found = SampleReport();
  ASSERT_FALSE(f.Run()) << f.err.str();
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].probes, 2u);
  EXPECT_EQ(f.calls[0].user, "CORP\\Jane") << "the current user when none is named";
  EXPECT_EQ(f.calls[0].hostname, "host-1");
  EXPECT_EQ(f.calls[0].machineID, "mid-1");
  EXPECT_EQ(f.calls[0].throttle, "0s") << "no pause unless asked for";
  EXPECT_EQ(f.levels, std::vector<std::string>{"warn"});

  // The same document the codec writes for a post, only indented.
  auto compact = jsonmodel::Encode(jsonmodel::kContentTypeJSON, f.found);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(json::parse(f.out.str()), json::parse(*compact));
  EXPECT_NE(f.out.str().find("\n  \"installedApps\": ["), std::string::npos) << f.out.str();
  EXPECT_EQ(f.out.str().back(), '\n');
  EXPECT_EQ(f.err.str(),
            "user corp\\jane: 1 application, 1 running process\n"
            "  tool: 1 MCP server, 0 plugins, 0 skills, installed in /opt/tool\n");
}

TEST(ScanCommand, OutputFileUserThrottleAndLevelFromTheCommandLine) {
  Fixture f;
  f.store.SetFromCommandLine("output", "/r.json");
  f.store.SetFromCommandLine("user", "bob");
  f.store.SetFromCommandLine("scan-throttle", "5ms");
  f.store.SetFromCommandLine("log-level", "debug");
  ASSERT_FALSE(f.Run());
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].user, "bob");
  EXPECT_EQ(f.calls[0].throttle, "5ms");
  EXPECT_EQ(f.levels, std::vector<std::string>{"debug"});
  EXPECT_TRUE(f.out.str().empty()) << "the report goes to the file only";
  ASSERT_EQ(f.written.count("/r.json"), 1u);
  auto compact = jsonmodel::Encode(jsonmodel::kContentTypeJSON, f.found);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(json::parse(f.written["/r.json"]), json::parse(*compact));
  EXPECT_EQ(f.err.str(), "user : 0 applications, 0 running processes\n");
}

TEST(ScanCommand, AMissingMachineIdentifierIsAWarningNotAFailure) {
  Fixture f;
  f.machineID = core::Error::New("open /etc/machine-id: no such file or directory");
  LogCapture log;
  ASSERT_FALSE(f.Run());
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].machineID, "");
  EXPECT_EQ(log.Find("Unable to retrieve machine ID").Attr("err"), "open /etc/machine-id: no such file or directory");
}

TEST(ScanCommand, BadInputFailsBeforeAnyLookupWithAClearError) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"bad built-in probes",
       [](Fixture& f) {
         f.store.SetFromCommandLine("probes", "");
         f.deps.builtinProbes = R"([{"paths": "~/x"}])";
       },
       "unable to decode built-in probes: "},
      {"unreadable", [](Fixture& f) { f.Set("/p.json", core::Error::New("read /p.json: file too large")); },
       "unable to read probes file '/p.json': read /p.json: file too large"},
      {"missing", [](Fixture& f) { f.files.erase("/p.json"); }, "unable to read probes file '/p.json': open /p.json"},
      {"not JSON", [](Fixture& f) { f.Set("/p.json", std::string("[{\"name\": ")); },
       "unable to decode probes file '/p.json': "},
      {"not a list", [](Fixture& f) { f.Set("/p.json", std::string("{\"name\": \"x\"}")); },
       "unable to decode probes file '/p.json': "},
      {"wrong kind in a probe", [](Fixture& f) { f.Set("/p.json", std::string("[{\"paths\": \"~/x\"}]")); },
       "unable to decode probes file '/p.json': "},
      {"no user", [](Fixture& f) { f.deps.currentUser = [] { return core::Result<std::string>(core::Error::New("boom")); }; },
       "unable to retrieve current user: boom"},
      {"no host name", [](Fixture& f) { f.deps.hostName = [] { return core::Result<std::string>(core::Error::New("boom")); }; },
       "unable to get hostname: boom"},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setup(f);
    core::Error err = f.Run();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text().rfind(c.wantPrefix, 0), 0u) << c.name << ": " << err.Text();
    EXPECT_TRUE(f.calls.empty()) << c.name;
    EXPECT_TRUE(f.out.str().empty()) << c.name;
  }
}

TEST(ScanCommand, WithoutAProbesFileTheBuiltInProbesRun) {
  Fixture f;
  f.store.SetFromCommandLine("probes", "");
  ASSERT_FALSE(f.Run()) << f.err.str();
  EXPECT_EQ(f.reads, 0) << "no file is read";
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].probes, 3u);

  // A named file replaces them.
  Fixture named;
  ASSERT_FALSE(named.Run());
  EXPECT_EQ(named.reads, 1);
  ASSERT_EQ(named.calls.size(), 1u);
  EXPECT_EQ(named.calls[0].probes, 2u);
}

TEST(ScanCommand, AFailedWriteAndAnInterruptedPassWriteNoReport) {
  {
    Fixture f;
    f.store.SetFromCommandLine("output", "/ro/r.json");
    f.writeErr = core::Error::New("permission denied");
    core::Error err = f.Run();
    EXPECT_EQ(err.Text(), "unable to write report to '/ro/r.json': permission denied");
    EXPECT_TRUE(f.err.str().empty());
  }
  {
    Fixture f;
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    f.deps.lookup = [&cancel = cancel](const core::Context&, const app::LookupRequest&) {
      cancel();
      return SampleReport();
    };
    core::Error err = f.Run(ctx);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(core::ErrCanceled())) << err.Text();
    EXPECT_TRUE(f.out.str().empty());
  }
}

TEST(ScanCommand, ProbesDecodeAsTheBackendServesThem) {
  // Keys as the backend writes them, in any case; unknown keys skipped; null is no probe.
  auto probes = app::DecodeProbes(R"([{"Name": "A", "TYPE": "App", "associatedAppName": "Tool",
                                        "paths": ["/opt/tool"], "extra": {"x": 1}}])");
  ASSERT_TRUE(probes.ok()) << probes.error().Text();
  ASSERT_EQ(probes->size(), 1u);
  EXPECT_EQ((*probes)[0].Name, "A");
  EXPECT_EQ((*probes)[0].Type, "App");
  EXPECT_EQ((*probes)[0].AssociatedAppName, "Tool");
  auto none = app::DecodeProbes("null");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace

#include "app/scan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

#include "app/summary.h"
#include "common/fake_processes.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/duration.h"
#include "jsonmodel/codec.h"
#include "platform/fs.h"
#include "platform/host_info.h"
#include "platform/machine.h"

namespace {

using json = nlohmann::json;

// Files given by the test: each path a regular file with its content (or the failure
// every read of it gives); nothing else exists, so no profile is found.
class GivenFiles final : public platform::FileSystem {
 public:
  std::map<std::string, core::Result<std::string>> files;
  mutable std::vector<uint64_t> probesReadCaps;  // the caps of the reads of "/p.json"

  core::Result<platform::FileInfo> Stat(const std::string& p) const override { return Lstat(p); }
  core::Result<platform::FileInfo> Lstat(const std::string& p) const override {
    if (!files.count(p)) return Missing("stat", p);
    platform::FileInfo info;
    info.type = platform::FileType::kRegular;
    return info;
  }
  core::Result<std::vector<platform::DirEntry>> ReadDir(const std::string& p) const override {
    return Missing("open", p);
  }
  core::Result<std::string> ReadFile(const std::string& p, uint64_t maxBytes) const override {
    if (p == "/p.json") probesReadCaps.push_back(maxBytes);
    auto it = files.find(p);
    if (it == files.end()) return Missing("open", p);
    return it->second;
  }

 private:
  static core::Error Missing(const std::string& op, const std::string& p) {
    return core::Error::WithCause(op + " " + p + ": no such file or directory", platform::ErrNotExist());
  }
};

// The current user, host name and machine identifier the test gives.
class GivenMachine final : public platform::MachineFacts {
 public:
  core::Result<std::string> user = std::string("CORP\\Jane");
  core::Result<std::string> host = std::string("host-1");
  core::Result<std::string> id = std::string("mid-1");
  core::Result<std::string> HostName() const override { return host; }
  core::Result<std::string> MachineID(std::string_view) const override { return id; }
  core::Result<std::string> CurrentUserName() const override { return user; }
};

// The built-in probes of the fixture: three, so that a run shows which list it took.
constexpr const char* kBuiltin = R"([{"name": "A", "type": "App", "associatedAppName": "A", "paths": ["/opt/a"]},
                                    {"name": "B", "type": "App", "associatedAppName": "B", "paths": ["/opt/b"]},
                                    {"name": "C", "type": "Process", "aliases": ["c"]}])";

// A scan over a machine of the test's own: the probes file "/p.json" (an MCP probe and a
// process probe), no profiles, and a process table where "tool" runs for CORP\Jane.
struct Fixture {
  app::Store store;
  GivenFiles fs;
  GivenMachine machine;
  FakeProcessLister processes;
  std::ostringstream out, err;
  std::string logLevel;  // the level of the last Run's settings
  std::string_view builtin = kBuiltin;

  void Set(const std::string& path, core::Result<std::string> content) {
    fs.files.insert_or_assign(path, std::move(content));
  }

  Fixture() {
    for (const char* k : {"probes", "user", "output", "log-level"}) store.Declare(k, app::ValueType::kText, "");
    store.Declare("scan-throttle", app::ValueType::kDuration, "50ms");
    processes.processes = {FakeProcessOf(1, "tool", "CORP\\Jane"), FakeProcessOf(2, "bash", "CORP\\Jane")};
    Set("/p.json", std::string(R"([{"name": "Tool MCP", "type": "MCP", "associatedAppName": "Tool",
                                         "paths": ["~/.tool/mcp.json"], "aliases": []},
                                        {"name": "Proc", "type": "Process", "aliases": ["tool"]}])"));
    store.SetFromCommandLine("probes", "/p.json");
  }

  core::Error Run(const core::Context& ctx = core::Context::Background()) {
    auto settings = app::ReadScanSettings(store);
    if (!settings.ok()) return settings.error();
    logLevel = settings->logLevel;
    settings->builtinProbes = builtin;
    return app::RunScan(ctx, *settings,
                        app::ScanPlatform{.fileSystem = &fs, .processes = &processes, .machine = &machine,
                                          .out = &out, .err = &err});
  }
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

// The report of what the lookups found: header from the machine's facts, the current
// user's running processes.
TEST(ScanCommand, WritesTheEncodedReportIndentedAndTheSummary) {
  Fixture f;
  LogCapture log;
  ASSERT_FALSE(f.Run()) << f.err.str();
  EXPECT_EQ(f.fs.probesReadCaps, std::vector<uint64_t>{app::kMaxProbesFileBytes});
  EXPECT_EQ(f.processes.lists.load(), 1);
  EXPECT_EQ(log.Find("Starting local scan").Attr("username"), "CORP\\Jane") << "the current user when none is named";
  EXPECT_EQ(log.Find("Starting local scan").Attr("scan-throttle"), "0s") << "no pause unless asked for";
  EXPECT_EQ(f.logLevel, "warn");

  backend::AgentDiscovery want = backend::NewAgentDiscovery();
  want.OS = platform::OSName();
  want.Username = "corp\\jane";
  want.Hostname = "host-1";
  want.MachineID = "mid-1";
  want.RunningProcesses = std::vector<std::string>{"tool"};
  auto compact = jsonmodel::Encode(jsonmodel::kContentTypeJSON, want);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(json::parse(f.out.str()), json::parse(*compact)) << f.out.str();
  EXPECT_NE(f.out.str().find("\n  \"runningProcesses\": [\n    \"tool\"\n  ]"), std::string::npos) << f.out.str();
  EXPECT_EQ(f.out.str().back(), '\n');
  EXPECT_EQ(f.err.str(), "user corp\\jane: 0 applications, 1 running process\n");
}

// The same document the codec writes for a post, only indented, and its summary.
TEST(ScanCommand, IndentsTheEncodedReport) {
  const backend::AgentDiscovery report = SampleReport();
  auto text = app::IndentedReport(report);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  auto compact = jsonmodel::Encode(jsonmodel::kContentTypeJSON, report);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(json::parse(*text), json::parse(*compact));
  EXPECT_NE(text->find("\n  \"installedApps\": ["), std::string::npos) << *text;
  EXPECT_EQ(text->back(), '\n');
  EXPECT_EQ(app::SummaryText(*text),
            "user corp\\jane: 1 application, 1 running process\n"
            "  tool: 1 MCP server, 0 plugins, 0 skills, installed in /opt/tool\n");
}

TEST(ScanCommand, OutputFileUserThrottleAndLevelFromTheCommandLine) {
  Fixture f;
  TempDir dir;
  const std::string output = HostJoin(dir.Path(), "r.json");
  f.store.SetFromCommandLine("output", output);
  f.store.SetFromCommandLine("user", "bob");
  f.store.SetFromCommandLine("scan-throttle", "5ms");
  f.store.SetFromCommandLine("log-level", "debug");
  LogCapture log;
  ASSERT_FALSE(f.Run());
  EXPECT_EQ(log.Find("Starting local scan").Attr("username"), "bob");
  EXPECT_EQ(log.Find("Starting local scan").Attr("scan-throttle"), "5ms");
  EXPECT_EQ(f.logLevel, "debug");
  EXPECT_TRUE(f.out.str().empty()) << "the report goes to the file only";
  std::ifstream in(output, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  backend::AgentDiscovery want = backend::NewAgentDiscovery();
  want.OS = platform::OSName();
  want.Username = "bob";
  want.Hostname = "host-1";
  want.MachineID = "mid-1";
  auto compact = jsonmodel::Encode(jsonmodel::kContentTypeJSON, want);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(json::parse(written.str()), json::parse(*compact)) << "bob runs nothing: the header alone";
  EXPECT_EQ(f.err.str(), "user bob: 0 applications, 0 running processes\n");
}

TEST(ScanCommand, AMissingMachineIdentifierIsAWarningNotAFailure) {
  Fixture f;
  f.machine.id = core::Error::New("open /etc/machine-id: no such file or directory");
  LogCapture log;
  ASSERT_FALSE(f.Run());
  const json report = json::parse(f.out.str());
  EXPECT_EQ(report.value("machineID", std::string("absent")), "absent") << report;
  EXPECT_EQ(report.value("hostname", ""), "host-1") << "the report goes out";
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
         f.builtin = R"([{"paths": "~/x"}])";
       },
       "unable to decode built-in probes: "},
      {"unreadable", [](Fixture& f) { f.Set("/p.json", core::Error::New("read /p.json: file too large")); },
       "unable to read probes file '/p.json': read /p.json: file too large"},
      {"missing", [](Fixture& f) { f.fs.files.erase("/p.json"); }, "unable to read probes file '/p.json': open /p.json"},
      {"not JSON", [](Fixture& f) { f.Set("/p.json", std::string("[{\"name\": ")); },
       "unable to decode probes file '/p.json': "},
      {"not a list", [](Fixture& f) { f.Set("/p.json", std::string("{\"name\": \"x\"}")); },
       "unable to decode probes file '/p.json': "},
      {"wrong kind in a probe", [](Fixture& f) { f.Set("/p.json", std::string("[{\"paths\": \"~/x\"}]")); },
       "unable to decode probes file '/p.json': "},
      {"no user", [](Fixture& f) { f.machine.user = core::Error::New("boom"); }, "unable to retrieve current user: boom"},
      {"no host name", [](Fixture& f) { f.machine.host = core::Error::New("boom"); }, "unable to get hostname: boom"},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setup(f);
    core::Error err = f.Run();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text().rfind(c.wantPrefix, 0), 0u) << c.name << ": " << err.Text();
    EXPECT_EQ(f.processes.lists.load(), 0) << c.name << ": no lookup";
    EXPECT_TRUE(f.out.str().empty()) << c.name;
  }
}

TEST(ScanCommand, WithoutAProbesFileTheBuiltInProbesRun) {
  Fixture f;
  f.store.SetFromCommandLine("probes", "");
  LogCapture log;
  ASSERT_FALSE(f.Run()) << f.err.str();
  EXPECT_TRUE(f.fs.probesReadCaps.empty()) << "no file is read";
  EXPECT_EQ(log.Find("Probes to run").Attr("source"), "built-in probes");
  EXPECT_EQ(log.Find("Probes to run").Attr("count"), "3");

  // A named file replaces them.
  Fixture named;
  LogCapture namedLog;
  ASSERT_FALSE(named.Run());
  EXPECT_EQ(named.fs.probesReadCaps.size(), 1u);
  EXPECT_EQ(namedLog.Find("Probes to run").Attr("source"), "probes file '/p.json'");
  EXPECT_EQ(namedLog.Find("Probes to run").Attr("count"), "2");
}

TEST(ScanCommand, AFailedWriteAndAnInterruptedPassWriteNoReport) {
  {
    Fixture f;
    TempDir dir;
    const std::string output = HostJoin(dir.Path(), "missing/r.json");
    f.store.SetFromCommandLine("output", output);
    core::Error err = f.Run();
    EXPECT_EQ(err.Text().rfind("unable to write report to '" + output + "': ", 0), 0u) << err.Text();
    EXPECT_TRUE(err.Is(platform::ErrNotExist())) << err.Text();
    EXPECT_TRUE(f.err.str().empty());
  }
  {
    Fixture f;
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    f.processes.onList = [&cancel = cancel] { cancel(); };
    core::Error err = f.Run(ctx);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(core::ErrCanceled())) << err.Text();
    EXPECT_TRUE(f.out.str().empty());
    EXPECT_TRUE(f.err.str().empty());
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

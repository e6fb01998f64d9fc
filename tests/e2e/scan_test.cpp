// The scan command of the real binary on the sample machine: no backend, no token, no
// lock, no data folder; the report a discover run posts, written locally.
#include <sys/stat.h>

#include "platform/instance_lock.h"
#include "world.h"

namespace {

using namespace e2e;
using ::testing::HasSubstr;
using ::testing::Not;

// Every path under `dir` with its size, so that a run that removes or changes a file shows.
std::map<std::string, uintmax_t> Snapshot(const std::string& dir) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

Options NoBackend() {
  Options o;
  o.backend = false;
  return o;
}

std::string Probes(const char* name) { return (fs::path(EXAMPLES_DIR) / name).string(); }

// The names of a list of records under `key` of `app`.
std::set<std::string> Names(const json& app, const char* key) {
  std::set<std::string> out;
  for (const auto& r : app.value(key, json::array())) out.insert(r.is_object() ? r.value("name", "") : r.dump());
  return out;
}

TEST(ScanEndToEnd, ReportsTheSampleWithoutBackendLockOrDataFolder) {
  World w(NoBackend());
  const auto homeBefore = Snapshot(w.Root());
  // Another discovery holds the single-instance lock: a local scan runs all the same.
  auto lock = platform::NewInstanceLock(platform::kInstanceLockName);
  ASSERT_FALSE(lock->Open());
  core::Error lockErr;
  const auto attempt = lock->TryAcquire(lockErr);
  const bool held = attempt == platform::LockAttempt::kHeld || attempt == platform::LockAttempt::kAbandoned;
  auto o = w.Run({w.Binary(), "scan", "--probes", Probes("osprobes.json")});
  lock->Release();
  ASSERT_EQ(o.status, 0) << "held lock: " << held << "\nstderr: " << o.err;

  json report = json::parse(o.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << o.out;
  EXPECT_EQ(report.value("username", ""), w.Username());
  EXPECT_EQ(report.value("machineID", ""), World::kMachineID) << "the machine of SystemDrive";
  EXPECT_EQ(o.out.substr(0, 4), "{\n  ") << "indented";

  auto ember = App(report, "embercode");
  ASSERT_TRUE(ember) << report.dump(2);
  EXPECT_EQ(Names(*ember, "MCPServers").size(), 4u) << ember->dump(2);
  EXPECT_THAT(ember->value("plugins", json::array()).dump(), HasSubstr("acme.aicompanion"));
  EXPECT_FALSE(ember->value("skills", json::array()).empty());
  for (const char* name : {"modelstudio", "quill", "relay", "tern", "brightium", "firefox"}) {
    EXPECT_TRUE(App(report, name)) << name << "\n" << report.dump(2);
  }
  // Redacted as in a post: the sample's secret never leaves the machine.
  EXPECT_THAT(o.out, Not(HasSubstr("demo-token-123")));

  // One summary line for the user, one per application, on standard error.
  const size_t apps = report["installedApps"].size();
  std::vector<std::string> summary;
  for (const auto& line : Lines(o.err)) {
    if (line.rfind("user ", 0) == 0 || line.rfind("  ", 0) == 0) summary.push_back(line);
  }
  ASSERT_EQ(summary.size(), apps + 1) << o.err;
  ASSERT_GT(apps, 1u);
  EXPECT_EQ(summary[0], "user " + w.Username() + ": " + std::to_string(apps) + " applications, 0 running processes");
  EXPECT_THAT(o.err, HasSubstr("\n  embercode: 4 MCP servers, 2 plugins, 2 skills\n"));

  // Nothing written, nothing removed.
  EXPECT_FALSE(fs::exists(w.DataDir()));
  EXPECT_FALSE(fs::exists(w.Path("data")));
  EXPECT_FALSE(fs::exists(w.Path("config"))) << "not even the configuration home";
  EXPECT_TRUE(fs::exists(w.Binary()));
  EXPECT_EQ(Snapshot(w.Root()), homeBefore);
}

TEST(ScanEndToEnd, WritesTheSameReportADiscoverRunPosts) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  const std::string out = w.Path("report.json");
  auto scan = w.Run({w.Binary(), "scan", "--probes", Probes("osprobes.json"), "--output", out});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_TRUE(scan.out.empty()) << "the report goes to the file";
  EXPECT_THAT(scan.err, HasSubstr("user " + w.Username() + ": "));
  EXPECT_TRUE(w.Received().empty()) << "a scan sends nothing";

  auto run = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(run.status, 0) << Describe(run, w);
  auto reports = OfEndpoint(w.Received(), "agentdiscovery");
  ASSERT_EQ(reports.size(), 1u) << Describe(run, w);
  EXPECT_EQ(json::parse(ReadText(out)), json::parse(reports[0].body));
}

TEST(ScanEndToEnd, AnotherUserAndTheThrottle) {
  World w(NoBackend());
  auto o = w.Run({w.Binary(), "scan", "--probes", Probes("osprobes.json"), "--user", "Nobody", "--scan-throttle",
                  "1ms"});
  ASSERT_EQ(o.status, 0) << o.err;
  json report = json::parse(o.out, nullptr, false);
  EXPECT_EQ(report.value("username", ""), "nobody");
  EXPECT_TRUE(report.value("installedApps", json()).is_null()) << "no profile of that name: " << o.out;
  EXPECT_EQ(Lines(o.err).back(), "user nobody: 0 applications, 0 running processes");
}

TEST(ScanEndToEnd, BadProbesFilesFailClearly) {
  World w(NoBackend());
  const std::string dir = w.Path("inputs");
  fs::create_directories(dir + "/folder");
  WriteText(dir + "/broken.json", "[{\"name\": \"x\", ");
  WriteText(dir + "/object.json", "{\"name\": \"x\"}");
  WriteText(dir + "/huge.json", "[]");
  fs::resize_file(dir + "/huge.json", (16u << 20) + 1);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {dir + "/missing.json", "unable to read probes file '" + dir + "/missing.json'"},
      {dir + "/folder", "unable to read probes file '" + dir + "/folder'"},
      {dir + "/fifo", "unable to read probes file '" + dir + "/fifo'"},
      {dir + "/huge.json", "file too large"},
      {dir + "/broken.json", "unable to decode probes file '" + dir + "/broken.json'"},
      {dir + "/object.json", "unable to decode probes file '" + dir + "/object.json'"},
  };
  for (const auto& c : cases) {
    auto o = w.Run({w.Binary(), "scan", "--probes", c.path});
    EXPECT_EQ(o.status, 1) << c.path << "\n" << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.want)) << c.path;
    EXPECT_TRUE(o.out.empty()) << c.path;
  }
  EXPECT_FALSE(fs::exists(w.Path("data")));
}

}  // namespace

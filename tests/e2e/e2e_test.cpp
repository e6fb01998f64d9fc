// End-to-end runs: the built executable (a copy of it, so that its self-removal can be
// watched) against the development backend over HTTPS on 127.0.0.1, on a sample
// machine built in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/machine.h"
#include "platform/temp_dir.h"
#include "platform/test_child.h"
#include "received.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using json = nlohmann::json;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Waits up to `limit` for `pred`; true when it held.
template <typename P>
bool Eventually(P pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

struct Options {
  json faults;                    // fault plan of the backend, null for none
  std::function<void(json&)> agentConfig;  // changes to the sample agent configuration
  bool nullConfig = false;        // the backend answers null for the agent configuration
};

// One test's world: a backend, a sample machine, a token and a copy of the binary.
class World {
 public:
  explicit World(const Options& opts = {}) {
    state_ = dir_ / "backend";
    fs::create_directories(state_);
    json cfg = json::parse(ReadText(fs::path(EXAMPLES_DIR) / "agentconfig.json"));
    if (opts.agentConfig) opts.agentConfig(cfg);
    WriteText(fs::path(state_) / "agentconfig.json", opts.nullConfig ? "null" : cfg.dump(2));
    fs::copy_file(fs::path(EXAMPLES_DIR) / "osprobes.json", fs::path(state_) / "osprobes.json");

    std::vector<std::string> serve = {DEVBACKEND_BINARY, "serve", "--state", state_};
    if (!opts.faults.is_null()) {
      serve.push_back("--faults");
      serve.push_back(opts.faults.dump());
    }
    backend_ = testchild::Spawn(serve);
    address_ = testchild::ReadLine(backend_, 30s).value_or("");

    auto minted = testchild::Run({DEVBACKEND_BINARY, "mint", "--state", state_});
    tokenFile_ = dir_ / "agent.token";
    WriteText(tokenFile_, Trim(minted.out) + "\n");

    BuildMachine();

    binary_ = dir_ / "bin/tavenrick-discovery";
    fs::create_directories(fs::path(binary_).parent_path());
    fs::copy_file(DISCOVERY_BINARY, binary_);

    env_["HOME"] = dir_ / "home";
    env_["XDG_DATA_HOME"] = dir_ / "data";
    env_["XDG_CONFIG_HOME"] = dir_ / "config";
    env_["XDG_CONFIG_DIRS"] = dir_ / "xdg";
    env_["SystemDrive"] = root_;
    env_["TAVENRICK_REPORT_JITTER"] = "0s";
    env_["NOTIFY_SOCKET"] = std::nullopt;
    for (const char* k : {"TAVENRICK_CONFIG", "TAVENRICK_CONFIG_NAME", "TAVENRICK_LOG_LEVEL", "TAVENRICK_VERSION",
                          "TAVENRICK_NO_LOG_FILE", "TAVENRICK_PERSIST", "TAVENRICK_SCAN_THROTTLE",
                          "TAVENRICK_TOKEN_FILE", "TAVENRICK_CA", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                          "all_proxy"}) {
      env_[k] = std::nullopt;
    }
  }

  ~World() {
    if (process_.pid > 0) {
      kill(process_.pid, SIGKILL);
      testchild::Wait(process_, 5000ms);
    }
    if (backend_.pid > 0) {
      kill(backend_.pid, SIGTERM);
      testchild::Wait(backend_, 10000ms);
    }
  }

  bool BackendUp() const { return !address_.empty(); }
  std::string Address() const { return address_; }
  std::string CA() const { return state_ + "/ca.pem"; }
  std::string TokenFile() const { return tokenFile_; }
  std::string Binary() const { return binary_; }
  std::string DataDir() const { return dir_ / "data/tavenrick"; }
  std::string Path(const std::string& name) const { return dir_ / name; }
  testchild::EnvChanges& Env() { return env_; }

  // The usual command line: discover with the backend's CA and the minted token.
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {binary_, "discover", "--ca", CA(), "--token-file", tokenFile_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  testchild::Outcome Run(const std::vector<std::string>& args) { return testchild::Run(args, env_, 120s); }

  // Starts the binary without waiting for it.
  void Start(const std::vector<std::string>& args) { process_ = testchild::Spawn(args, env_); }
  testchild::Child& Process() { return process_; }

  std::vector<e2e::Received> Received() const { return e2e::ReadReceived(state_); }
  std::string Log() const { return ReadText(DataDir() + "/tavenrick.discover.log"); }

  // Starts a process named like the sample's running AI tool; stopped with the world.
  void StartModelHost() {
    const std::string exe = dir_ / "bin/modelhost";
    fs::copy_file("/bin/sleep", exe);
    modelHost_ = testchild::Spawn({exe, "120"});
  }
  void StopModelHost() {
    if (modelHost_.pid > 0) {
      kill(modelHost_.pid, SIGKILL);
      testchild::Wait(modelHost_, 5000ms);
    }
  }

  std::string Username() const { return user_; }

 private:
  // A system root with an account database naming the current user, whose profile
  // holds the sample tooling of examples/.
  void BuildMachine() {
    root_ = dir_ / "root";
    auto user = platform::CurrentUserName();
    user_ = user.ok() ? *user : "tester";
    const std::string home = root_ + "/home/" + user_;
    WriteText(fs::path(root_) / "etc/passwd",
              "root:x:0:0:root:/root:/bin/sh\n" + user_ + ":x:1000:1000::/home/" + user_ + ":/bin/sh\n");
    fs::create_directories(home);
    fs::copy(fs::path(EXAMPLES_DIR) / "sample-home", home, fs::copy_options::recursive);
    fs::copy(fs::path(EXAMPLES_DIR) / "sample-root", root_, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (e.path().filename() != "workspace.json.in") continue;
      std::string text = std::regex_replace(ReadText(e.path()), std::regex("@HOME@"), home);
      WriteText(e.path().parent_path() / "workspace.json", text);
    }
  }

  testchild::TempDir dir_;
  std::string state_;
  std::string root_;
  std::string user_;
  std::string address_;
  std::string tokenFile_;
  std::string binary_;
  testchild::EnvChanges env_;
  testchild::Child backend_;
  testchild::Child process_;
  testchild::Child modelHost_;
};

std::string Describe(const testchild::Outcome& o, const World& w) {
  std::string out = "status: " + (o.status ? std::to_string(*o.status) : std::string("none")) +
                    "\nstdout: " + o.out + "\nstderr: " + o.err + "\nlog:\n" + w.Log() + "\nrequests:\n";
  for (const auto& r : w.Received()) out += "  " + r.method + " " + r.endpoint + " -> " + r.answer + "\n";
  return out;
}

std::vector<std::string> PingStatuses(const std::vector<e2e::Received>& all) {
  std::vector<std::string> out;
  for (const auto& r : e2e::OfEndpoint(all, "agentping")) {
    json body = json::parse(r.body, nullptr, false);
    out.push_back(body.is_object() ? body.value("status", "") : "<undecodable>");
  }
  return out;
}

bool Removed(const World& w) { return !fs::exists(w.DataDir()) && !fs::exists(w.Binary()); }

// The app of the report named `name`, if any.
std::optional<json> App(const json& report, const std::string& name) {
  auto apps = report.find("installedApps");
  if (apps == report.end() || !apps->is_array()) return std::nullopt;
  for (const auto& app : *apps) {
    if (app.is_object() && app.value("name", "") == name) return app;
  }
  return std::nullopt;
}

TEST(EndToEnd, CompleteRun) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  w.StartModelHost();
  auto o = w.Run(w.Args());
  w.StopModelHost();
  ASSERT_EQ(o.status, 0) << Describe(o, w);

  const auto all = w.Received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().endpoint, "my-zuno");

  // Pings: the first says the agent is alive, the last that it stopped, after the rest.
  auto pings = PingStatuses(all);
  ASSERT_GE(pings.size(), 2u) << Describe(o, w);
  EXPECT_EQ(pings.front(), "Alive");
  EXPECT_EQ(pings.back(), "Stopped");
  EXPECT_EQ(all.back().endpoint, "agentping") << "the stop ping comes last";

  // One report for the current user.
  auto reports = e2e::OfEndpoint(all, "agentdiscovery");
  ASSERT_EQ(reports.size(), 1u) << Describe(o, w);
  json report = json::parse(reports[0].body, nullptr, false);
  ASSERT_TRUE(report.is_object()) << reports[0].body;
  EXPECT_EQ(report.value("username", ""), w.Username());
  EXPECT_FALSE(report.value("machineID", "").empty());
  EXPECT_THAT(report.value("runningProcesses", json::array()).dump(), HasSubstr("\"modelhost\""));

  auto studio = App(report, "modelstudio");
  ASSERT_TRUE(studio) << report.dump(2);
  EXPECT_THAT(studio->value("pathInstall", ""), HasSubstr("ModelStudio"));

  auto ember = App(report, "embercode");
  ASSERT_TRUE(ember) << report.dump(2);
  EXPECT_THAT(ember->value("plugins", json::array()).dump(), HasSubstr("acme.aicompanion"));
  std::set<std::string> types;
  for (const auto& s : ember->value("MCPServers", json::array())) types.insert(s.value("type", ""));
  EXPECT_EQ(types, (std::set<std::string>{"Remote", "Container", "Local"})) << ember->dump(2);
  bool linked = false;
  for (const auto& s : ember->value("skills", json::array())) {
    if (s.value("repo", "") == "https://github.com/acme-labs/agent-skills") linked = true;
  }
  EXPECT_TRUE(linked) << ember->dump(2);
  EXPECT_TRUE(App(report, "brightium").has_value()) << report.dump(2);
  EXPECT_TRUE(App(report, "firefox").has_value()) << report.dump(2);

  // No token text in the log.
  EXPECT_THAT(w.Log(), ::testing::Not(HasSubstr(Trim(ReadText(w.TokenFile())))));

  // The installation removes itself.
  EXPECT_TRUE(Eventually([&] { return Removed(w); }, 40s)) << "data dir or binary still there";
}

// Waits for the log-bundle uploader to be wired into the run driver.
TEST(EndToEnd, DISABLED_BundleUploadedAndExtracts) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << Describe(o, w);
  const auto all = w.Received();
  // The bundle was uploaded with the run's name and extracts.
  auto bundles = e2e::OfEndpoint(all, "logbundle");
  ASSERT_EQ(bundles.size(), 1u) << Describe(o, w);
  json bundle = json::parse(bundles[0].body, nullptr, false);
  ASSERT_TRUE(bundle.is_object());
  EXPECT_THAT(bundle.value("name", ""),
              ::testing::MatchesRegex("discover_logs_[0-9]{2}-[0-9]{2}-[0-9]{4}_[0-9]{2}-[0-9]{2}-[0-9]{2}\\.tar\\.gz"));
  auto members = e2e::ArchiveMembers(e2e::DecodeBase64(bundle.value("data", "")));
  EXPECT_TRUE(members.ok);
  EXPECT_THAT(::testing::PrintToString(members.names), HasSubstr("tavenrick.discover.log"));

}

TEST(EndToEnd, MissingTokenFileFailsBeforeAnyRequest) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run({w.Binary(), "discover", "--ca", w.CA(), "--token-file", w.Path("no-such.token")});
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_TRUE(w.Received().empty());
  EXPECT_THAT(w.Log(), HasSubstr("Token file does not exist"));
  EXPECT_TRUE(fs::exists(w.Binary()));
}

TEST(EndToEnd, CAFileWithoutCertificate) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  const std::string keyFile = w.Path("backend/ca.key");
  auto o = w.Run({w.Binary(), "discover", "--ca", keyFile, "--token-file", w.TokenFile()});
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  const std::string log = w.Log();
  EXPECT_THAT(log, HasSubstr("unable to append CA to cert pool: " + keyFile));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("PRIVATE KEY"))) << "the file's content stays out of the log";
  EXPECT_TRUE(w.Received().empty());
}

TEST(EndToEnd, NullAgentConfiguration) {
  Options opts;
  opts.nullConfig = true;
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args());
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_THAT(w.Log(), HasSubstr("no agent configuration returned"));
  EXPECT_TRUE(e2e::OfEndpoint(w.Received(), "agentping").empty()) << "no ping before a configuration";
  EXPECT_TRUE(fs::exists(w.Binary()));
}

TEST(EndToEnd, RefusedFirstPingKeepsTheInstallation) {
  Options opts;
  opts.faults = {{"agentping", {{"status", 401}, {"body", "token revoked"}, {"count", 1}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args());
  EXPECT_EQ(o.status, 1) << Describe(o, w);
  EXPECT_THAT(w.Log(), HasSubstr("initial ping failed"));
  const auto all = w.Received();
  EXPECT_TRUE(e2e::OfEndpoint(all, "agentdiscovery").empty());
  EXPECT_TRUE(e2e::OfEndpoint(all, "logbundle").empty());
  EXPECT_EQ(PingStatuses(all).back(), "Stopped") << "the pinger is stopped and waited for";
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(fs::exists(w.Binary()));
  EXPECT_TRUE(fs::exists(w.DataDir()));
}

TEST(EndToEnd, InterruptWhileWaitingForTheFirstPing) {
  Options opts;
  opts.faults = {{"agentping", {{"hang", true}, {"count", 1}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  w.Start(w.Args());
  ASSERT_TRUE(Eventually([&] { return !e2e::OfEndpoint(w.Received(), "agentping").empty(); }, 60s))
      << "the first ping never arrived";
  kill(w.Process().pid, SIGINT);
  auto status = testchild::Wait(w.Process(), 60000ms);
  EXPECT_EQ(status, 0) << w.Log();
  EXPECT_THAT(w.Log(), HasSubstr("Discovery stopped"));
  EXPECT_TRUE(e2e::OfEndpoint(w.Received(), "agentdiscovery").empty());
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(fs::exists(w.Binary()));
  EXPECT_TRUE(fs::exists(w.DataDir()));
}

TEST(EndToEnd, PersistKeepsTheInstallation) {
  World w;
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args({"--persist"}));
  ASSERT_EQ(o.status, 0) << Describe(o, w);
  EXPECT_EQ(e2e::OfEndpoint(w.Received(), "agentdiscovery").size(), 1u);
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(fs::exists(w.Binary()));
  EXPECT_TRUE(fs::exists(w.DataDir() + "/tavenrick.discover.log"));
}

TEST(EndToEnd, CommandLineLogLevelOverridesTheBackends) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::optional<std::string> envLevel;
    std::string want;
  };
  const Case cases[] = {
      {"flag", {"--log-level", "warn"}, std::nullopt, "Warn"},
      {"environment alone", {}, "error", "Info"},
  };
  for (const auto& c : cases) {
    Options opts;
    opts.agentConfig = [](json& cfg) { cfg["logLevel"] = "Info"; };
    World w(opts);
    ASSERT_TRUE(w.BackendUp()) << c.name;
    if (c.envLevel) w.Env()["TAVENRICK_LOG_LEVEL"] = *c.envLevel;
    auto extra = c.extra;
    extra.push_back("--persist");
    auto o = w.Run(w.Args(extra));
    ASSERT_EQ(o.status, 0) << c.name << "\n" << Describe(o, w);
    auto pings = e2e::OfEndpoint(w.Received(), "agentping");
    ASSERT_FALSE(pings.empty()) << c.name;
    json first = json::parse(pings.front().body, nullptr, false);
    ASSERT_TRUE(first.is_object()) << c.name;
    EXPECT_EQ(first["agentConfig"].value("logLevel", ""), c.want) << c.name;
  }
}

// Waits for the log-bundle uploader to be wired into the run driver.
TEST(EndToEnd, DISABLED_FailedBundleUploadStillEndsWellAndRemoves) {
  Options opts;
  opts.faults = {{"logbundle", {{"status", 403}, {"body", "no bundles today"}}}};
  World w(opts);
  ASSERT_TRUE(w.BackendUp());
  auto o = w.Run(w.Args());
  ASSERT_EQ(o.status, 0) << Describe(o, w);
  EXPECT_EQ(e2e::OfEndpoint(w.Received(), "logbundle").size(), 1u) << "a refusal is not retried";
  EXPECT_TRUE(Eventually([&] { return Removed(w); }, 40s));
}

}  // namespace

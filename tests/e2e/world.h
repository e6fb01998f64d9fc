// The world of one end-to-end test: the development backend in a child process, a
// sample machine built in a temporary folder from examples/, a minted token and a copy
// of the built executable (so that its self-removal can be watched), plus helpers to
// read what the backend received.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "platform/machine.h"
#include "platform/test_child.h"
#include "received.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using ReceivedList = std::vector<Received>;


inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string Trim(std::string s) {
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
  std::function<void(json&)> osProbes;     // changes to the sample OS probes
  bool nullConfig = false;        // the backend answers null for the agent configuration
  std::vector<std::string> mintArgs;  // extra arguments of "devbackend mint" (e.g. --issuer)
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
    if (opts.osProbes) {
      json probes = json::parse(ReadText(fs::path(EXAMPLES_DIR) / "osprobes.json"));
      opts.osProbes(probes);
      WriteText(fs::path(state_) / "osprobes.json", probes.dump(2));
    } else {
      fs::copy_file(fs::path(EXAMPLES_DIR) / "osprobes.json", fs::path(state_) / "osprobes.json");
    }

    std::vector<std::string> serve = {DEVBACKEND_BINARY, "serve", "--state", state_};
    if (!opts.faults.is_null()) {
      serve.push_back("--faults");
      serve.push_back(opts.faults.dump());
    }
    backend_ = testchild::Spawn(serve);
    address_ = testchild::ReadLine(backend_, 30s).value_or("");

    std::vector<std::string> mint = {DEVBACKEND_BINARY, "mint", "--state", state_};
    mint.insert(mint.end(), opts.mintArgs.begin(), opts.mintArgs.end());
    auto minted = testchild::Run(mint);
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
    // Retries and time limits are proved by counting attempts, not by waiting seconds.
    env_["TAVENRICK_TEST_RETRY_PAUSE"] = "100ms";
    env_["TAVENRICK_TEST_ATTEMPT_TIMEOUT"] = "5s";
    env_["TAVENRICK_TEST_TLS_TIMEOUT"] = "2s";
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

  ReceivedList Received() const { return ReadReceived(state_); }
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
  // The current user's profile folder on the sample machine.
  std::string Home() const { return root_ + "/home/" + user_; }
  // The identifier of the sample machine.
  static constexpr const char* kMachineID = "5e3a9c0d1f2b4e6a8c7d9b0a1e2f3c4d";

 private:
  // A system root with an account database naming the current user, whose profile
  // holds the sample tooling of examples/.
  void BuildMachine() {
    root_ = dir_ / "root";
    auto user = platform::CurrentUserName();
    user_ = user.ok() ? *user : "tester";
    const std::string home = root_ + "/home/" + user_;
    // A machine identifier of its own: the run never depends on the host having one.
    WriteText(fs::path(root_) / "etc/machine-id", std::string(kMachineID) + "\n");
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

  TempDir dir_;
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

inline std::string Describe(const testchild::Outcome& o, const World& w) {
  std::string out = "status: " + (o.status ? std::to_string(*o.status) : std::string("none")) +
                    "\nstdout: " + o.out + "\nstderr: " + o.err + "\nlog:\n" + w.Log() + "\nrequests:\n";
  for (const auto& r : w.Received()) out += "  " + r.method + " " + r.endpoint + " -> " + r.answer + "\n";
  return out;
}

inline std::vector<std::string> PingStatuses(const std::vector<Received>& all) {
  std::vector<std::string> out;
  for (const auto& r : OfEndpoint(all, "agentping")) {
    json body = json::parse(r.body, nullptr, false);
    out.push_back(body.is_object() ? body.value("status", "") : "<undecodable>");
  }
  return out;
}

inline bool Removed(const World& w) { return !fs::exists(w.DataDir()) && !fs::exists(w.Binary()); }

// The app of the report named `name`, if any.
inline std::optional<json> App(const json& report, const std::string& name) {
  auto apps = report.find("installedApps");
  if (apps == report.end() || !apps->is_array()) return std::nullopt;
  for (const auto& app : *apps) {
    if (app.is_object() && app.value("name", "") == name) return app;
  }
  return std::nullopt;
}

}  // namespace e2e

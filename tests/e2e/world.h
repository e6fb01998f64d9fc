// The world of one end-to-end test: the development backend (backend.h), a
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

#include "backend.h"
#include "common/temp_dir.h"
#include "platform/machine.h"
#include "platform/test_child.h"

namespace e2e {

// One test's world: a backend, a sample machine, a token and a copy of the binary.
class World {
 public:
  explicit World(const Options& opts = {}) : backend_(opts) {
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
    // A backend that keeps failing ends a run within seconds, not the default 15 minutes.
    env_["TAVENRICK_RETRY_BUDGET"] = "20s";
    env_["NOTIFY_SOCKET"] = std::nullopt;
    for (const char* k : {"TAVENRICK_CONFIG", "TAVENRICK_CONFIG_NAME", "TAVENRICK_LOG_LEVEL", "TAVENRICK_VERSION",
                          "TAVENRICK_NO_LOG_FILE", "TAVENRICK_PERSIST", "TAVENRICK_SCAN_THROTTLE",
                          "TAVENRICK_TOKEN_FILE", "TAVENRICK_CA", "TAVENRICK_START_SPREAD", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                          "all_proxy"}) {
      env_[k] = std::nullopt;
    }
  }

  ~World() {
    if (process_.pid > 0) {
      kill(process_.pid, SIGKILL);
      testchild::Wait(process_, 5000ms);
    }
  }

  bool BackendUp() const { return backend_.Up(); }
  std::string Address() const { return backend_.Address(); }
  std::string CA() const { return backend_.CA(); }
  std::string TokenFile() const { return backend_.TokenFile(); }
  std::string BackendState() const { return backend_.StateDir(); }
  std::string Binary() const { return binary_; }
  std::string DataDir() const { return dir_ / "data/tavenrick"; }
  std::string Path(const std::string& name) const { return dir_ / name; }
  testchild::EnvChanges& Env() { return env_; }

  // The usual command line: discover with the backend's CA and the minted token.
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {binary_, "discover", "--ca", CA(), "--token-file", TokenFile()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  testchild::Outcome Run(const std::vector<std::string>& args) { return testchild::Run(args, env_, 120s); }

  // Starts the binary without waiting for it.
  void Start(const std::vector<std::string>& args) { process_ = testchild::Spawn(args, env_); }
  testchild::Child& Process() { return process_; }

  ReceivedList Received() const { return backend_.Received(); }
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
  // The sample machine's system root and the profile of the current user in it.
  std::string Root() const { return root_; }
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
    // Every "NAME.in" of the sample becomes NAME with @HOME@ naming the profile folder.
    std::vector<fs::path> templates;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (e.is_regular_file() && e.path().extension() == ".in") templates.push_back(e.path());
    }
    for (const fs::path& t : templates) {
      fs::path out = t;
      out.replace_extension();
      WriteText(out, std::regex_replace(ReadText(t), std::regex("@HOME@"), home));
    }
    // A skill installed by a skill manager: a link to a folder outside the profile
    // (copies do not keep links, so it is made here).
    fs::create_directory_symlink(fs::path(root_) / "opt/shared-skills/sql-style", fs::path(home) / ".claude/skills/sql-style");
  }

  TempDir dir_;
  Backend backend_;
  std::string root_;
  std::string user_;
  std::string binary_;
  testchild::EnvChanges env_;
  testchild::Child process_;
  testchild::Child modelHost_;
};

inline std::string Describe(const testchild::Outcome& o, const World& w) {
  std::string out = "status: " + (o.status ? std::to_string(*o.status) : std::string("none")) +
                    "\nstdout: " + o.out + "\nstderr: " + o.err + "\nlog:\n" + w.Log() + "\nrequests:\n";
  for (const auto& r : w.Received()) out += "  " + r.method + " " + r.endpoint + " -> " + r.answer + "\n";
  return out;
}

inline bool Removed(const World& w) { return !fs::exists(w.DataDir()) && !fs::exists(w.Binary()); }

// How often `what` occurs in `text`, occurrences not overlapping.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace e2e

// The development backend of one end-to-end test: its state folder (agent configuration,
// probes, certificate authority, stored requests), the server in a child process and a
// token minted for it. Shared by the Linux suite and the suite that drives the Windows
// executable under Wine.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/test_child.h"
#include "received.h"

#ifndef DEVBACKEND_BINARY
#error "DEVBACKEND_BINARY names the development backend's executable"
#endif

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

struct Options {
  json faults;                    // fault plan of the backend, null for none
  std::function<void(json&)> agentConfig;  // changes to the sample agent configuration
  std::function<void(json&)> probes;       // changes to the sample probes
  bool nullConfig = false;        // the backend answers null for the agent configuration
  std::vector<std::string> mintArgs;  // extra arguments of "devbackend mint" (e.g. --issuer)
  bool backend = true;            // false: no server and no token (local scans)
  int port = 0;                   // the backend's port, 0 for any free one
};

// The backend with the sample agent configuration and probes of examples/.
class Backend {
 public:
  explicit Backend(const Options& opts = {}) {
    state_ = dir_ / "backend";
    fs::create_directories(state_);
    json cfg = json::parse(ReadText(fs::path(EXAMPLES_DIR) / "agentconfig.json"));
    if (opts.agentConfig) opts.agentConfig(cfg);
    WriteText(fs::path(state_) / "agentconfig.json", opts.nullConfig ? "null" : cfg.dump(2));
    json probes = json::parse(ReadText(fs::path(EXAMPLES_DIR) / "osprobes.json"));
    if (opts.probes) opts.probes(probes);
    WriteText(fs::path(state_) / "osprobes.json", probes.dump(2));

    if (!opts.backend) return;
    std::vector<std::string> serve = {DEVBACKEND_BINARY, "serve", "--state", state_};
    if (opts.port != 0) {
      serve.push_back("--port");
      serve.push_back(std::to_string(opts.port));
    }
    if (!opts.faults.is_null()) {
      serve.push_back("--faults");
      serve.push_back(opts.faults.dump());
    }
    server_ = testchild::Spawn(serve);
    address_ = testchild::ReadLine(server_, 30s).value_or("");

    std::vector<std::string> mint = {DEVBACKEND_BINARY, "mint", "--state", state_};
    mint.insert(mint.end(), opts.mintArgs.begin(), opts.mintArgs.end());
    auto minted = testchild::Run(mint);
    tokenFile_ = dir_ / "agent.token";
    WriteText(tokenFile_, Trim(minted.out) + "\n");
  }

  ~Backend() {
    if (server_.pid > 0) {
      kill(server_.pid, SIGTERM);
      testchild::Wait(server_, 10000ms);
    }
  }
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  bool Up() const { return !address_.empty(); }
  // "https://127.0.0.1:PORT", empty when the server did not start.
  std::string Address() const { return address_; }
  std::string CA() const { return state_ + "/ca.pem"; }
  std::string TokenFile() const { return tokenFile_; }
  std::string StateDir() const { return state_; }
  ReceivedList Received() const { return ReadReceived(state_); }

 private:
  TempDir dir_;
  std::string state_;
  std::string address_;
  std::string tokenFile_;
  testchild::Child server_;
};

// The fault plan of a backend that answers the report with three server errors and the
// ping with two before it recovers: the run's retries ride it out.
inline json ErrorBurstFaults() {
  return {{"agentdiscovery", {{"status", 500}, {"count", 3}}}, {"agentping", {{"status", 502}, {"count", 2}}}};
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

inline std::vector<std::string> PingStatuses(const std::vector<Received>& all) {
  std::vector<std::string> out;
  for (const auto& r : OfEndpoint(all, "agentping")) {
    json body = json::parse(r.body, nullptr, false);
    out.push_back(body.is_object() ? body.value("status", "") : "<undecodable>");
  }
  return out;
}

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

// An in-process development backend in a temporary state folder, with a valid token
// and the TLS configuration that trusts its CA.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/http_client.h"
#include "jwt.h"
#include "common/temp_dir.h"
#include "pki.h"
#include "server.h"

// The request records stored in `stateDir`/requests whose file names contain `nameHas`,
// in the order they were received. Only finished records (".json"): the backend writes
// each under a temporary name first.
inline std::vector<nlohmann::json> StoredRequests(const std::string& stateDir, const std::string& nameHas) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(stateDir + "/requests")) {
    if (e.path().extension() == ".json" && e.path().filename().string().find(nameHas) != std::string::npos) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());  // names start with a zero-padded sequence number
  std::vector<nlohmann::json> out;
  for (const auto& f : files) out.push_back(nlohmann::json::parse(std::ifstream(f)));
  return out;
}

class TestBackend {
 public:
  // `state` shares another backend's folder (same CA and token key) when given.
  explicit TestBackend(devbackend::ServerOptions opts = {}, const TestBackend* share = nullptr) {
    opts.state_dir = share ? share->dir_.Path() : dir_.Path();
    if (share) opts.address_file = dir_.Sub("address");
    server_ = std::make_unique<devbackend::Server>(opts);
    start_error_ = server_->Start();
    if (start_error_) return;
    state_ = opts.state_dir;
    auto ca = devbackend::ReadFile(state_ + "/ca.pem");
    auto tls = backend::TLSConfigFromPEM(ca.ok() ? ca.value() : "");
    if (tls.ok()) tls_ = tls.value();
    auto key = devbackend::LoadOrCreateTokenKey(state_);
    key_ = key.ok() ? key.value() : "";
    token_ = Mint(nlohmann::json::object());
  }

  const core::Error& StartError() const { return start_error_; }
  std::string Address() const { return server_->Address(); }
  int Port() const { return server_->Port(); }
  const backend::TLSConfig& Tls() const { return tls_; }
  const std::string& Token() const { return token_; }
  const std::string& State() const { return state_; }
  void Stop() { server_->Stop(); }

  // A token signed with the backend's key; `patch` is merged over the default claims.
  std::string Mint(const nlohmann::json& patch) const {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    nlohmann::json claims = {{"iss", Address()},
                             {"exp", now + 3600},
                             {"iat", now},
                             {"identity", {"@source:type=agent", "@usertoken:name=test"}}};
    if (patch.is_object()) claims.merge_patch(patch);
    return devbackend::MintHS256(claims, key_);
  }

  // Replaces the fault plan (read by the server on every request).
  void SetFaults(const nlohmann::json& plan) const {
    std::ofstream(state_ + "/faults.json.tmp") << plan.dump();
    std::filesystem::rename(state_ + "/faults.json.tmp", state_ + "/faults.json");
  }
  void WriteState(const std::string& name, const std::string& content) const {
    std::ofstream(state_ + "/" + name + ".tmp") << content;
    std::filesystem::rename(state_ + "/" + name + ".tmp", state_ + "/" + name);
  }

  // The stored records of this server's requests to `endpoint` (all when empty), in order.
  std::vector<nlohmann::json> Requests(const std::string& endpoint = "") const {
    return StoredRequests(state_, "-" + std::to_string(Port()) + "-" + endpoint);
  }

 private:
  TempDir dir_;
  std::string state_;
  std::unique_ptr<devbackend::Server> server_;
  core::Error start_error_;
  backend::TLSConfig tls_;
  std::string key_;
  std::string token_;
};

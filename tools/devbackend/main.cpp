// devbackend serve --state DIR [--port N] [--tls12-only] [--faults JSON] [--address-file PATH]
// devbackend mint  --state DIR [--issuer URL] [--ttl DUR] [--subject S] [--identity CLAIM]...
//                  [--not-before DUR] [--issued-at DUR] [--claims JSON]
//
// "serve" prints its address on a line of standard output once it accepts connections
// and stops cleanly on SIGTERM or SIGINT. "mint" prints a token signed with the state
// folder's key, issued by the address of the server using that folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/duration.h"
#include "core/strings.h"
#include "jwt.h"
#include "pki.h"
#include "server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnSignal(int) { g_stop = 1; }

int Usage(const std::string& why) {
  std::cerr << "devbackend: " << why << "\n"
            << "usage: devbackend serve --state DIR [--port N] [--tls12-only] [--faults JSON] [--address-file PATH]\n"
            << "       devbackend mint --state DIR [--issuer URL] [--ttl DUR] [--subject S] [--identity CLAIM]...\n"
            << "                       [--not-before DUR] [--issued-at DUR] [--claims JSON]\n";
  return 2;
}

struct Args {
  std::vector<std::pair<std::string, std::string>> opts;
  std::vector<std::string> flags;
  std::string error;

  std::string Get(const std::string& name, const std::string& def = "") const {
    std::string v = def;
    for (const auto& [k, val] : opts)
      if (k == name) v = val;
    return v;
  }
  bool Has(const std::string& name) const {
    for (const auto& f : flags)
      if (f == name) return true;
    for (const auto& [k, val] : opts)
      if (k == name) return true;
    return false;
  }
};

Args Parse(int argc, char** argv, const std::vector<std::string>& flag_names) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      a.error = "unexpected argument " + arg;
      return a;
    }
    std::string name = arg.substr(2);
    auto eq = name.find('=');
    if (eq != std::string::npos) {
      a.opts.emplace_back(name.substr(0, eq), name.substr(eq + 1));
    } else if (std::find(flag_names.begin(), flag_names.end(), name) != flag_names.end()) {
      a.flags.push_back(name);
    } else if (i + 1 < argc) {
      a.opts.emplace_back(name, argv[++i]);
    } else {
      a.error = "missing value for " + arg;
      return a;
    }
  }
  return a;
}

int Serve(const Args& a) {
  devbackend::ServerOptions opts;
  opts.state_dir = a.Get("state");
  if (opts.state_dir.empty()) return Usage("--state is required");
  try {
    opts.port = std::stoi(a.Get("port", "0"));
  } catch (const std::exception&) {
    return Usage("--port must be a number");
  }
  opts.tls12_only = a.Has("tls12-only");
  opts.faults_json = a.Get("faults");
  opts.address_file = a.Get("address-file");

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  devbackend::Server server(opts);
  if (core::Error err = server.Start()) {
    std::cerr << "devbackend: " << err.Text() << "\n";
    return 1;
  }
  std::cout << server.Address() << std::endl;
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  std::cerr << "devbackend: stopped\n";
  return 0;
}

int Mint(const Args& a) {
  using nlohmann::json;
  std::string state = a.Get("state");
  if (state.empty()) return Usage("--state is required");
  auto key = devbackend::LoadOrCreateTokenKey(state);
  if (!key.ok()) {
    std::cerr << "devbackend: " << key.error().Text() << "\n";
    return 1;
  }
  std::string issuer = a.Get("issuer");
  if (issuer.empty()) {
    auto addr = devbackend::ReadFile(state + "/address");
    if (!addr.ok()) return Usage("no --issuer and no address file: start the server first");
    issuer = std::string(core::TrimSpace(addr.value()));
  }
  auto offset = [&](const std::string& name, const std::string& def) -> core::Result<core::Duration> {
    return core::ParseDuration(a.Get(name, def));
  };
  auto ttl = offset("ttl", "1h");
  auto nbf = offset("not-before", "0");
  auto iat = offset("issued-at", "0");
  for (const auto* r : {&ttl, &nbf, &iat}) {
    if (!r->ok()) return Usage(r->error().Text());
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto secs = [](core::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
  std::vector<std::string> identity;
  for (const auto& [k, v] : a.opts)
    if (k == "identity") identity.push_back(v);
  if (identity.empty()) {
    identity = {"@source:type=agent", "@source:namespace=/devbackend/acme", "@usertoken:name=devbackend-agent"};
  }
  json claims = {{"iss", issuer},
                 {"sub", a.Get("subject", "devbackend-agent")},
                 {"aud", json::array({issuer})},
                 {"iat", now + secs(iat.value())},
                 {"nbf", now + secs(nbf.value())},
                 {"exp", now + secs(ttl.value())},
                 {"identity", identity}};
  if (a.Has("claims")) {
    json patch = json::parse(a.Get("claims"), nullptr, false);
    if (!patch.is_object()) return Usage("--claims must be a JSON object");
    claims.merge_patch(patch);
  }
  std::cout << devbackend::MintHS256(claims, key.value()) << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("missing command");
  std::string cmd = argv[1];
  Args a = Parse(argc, argv, {"tls12-only"});
  if (!a.error.empty()) return Usage(a.error);
  if (cmd == "serve") return Serve(a);
  if (cmd == "mint") return Mint(a);
  return Usage("unknown command " + cmd);
}

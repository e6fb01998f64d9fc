#include "server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/duration.h"
#include "core/strings.h"
#include "jwt.h"
#include "platform/localtime.h"
#include "pki.h"

namespace devbackend {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr auto kHangLimit = std::chrono::minutes(10);

struct FaultRule {
  long count = -1;  // -1: every request
  int status = 0;
  core::Duration delay{};
  bool hang = false;
  std::string redirect;
  std::string body = "injected fault";
  size_t body_size = 0;
  bool endless = false;
  bool reset = false;
  core::Duration trickle{};
  std::string retry_after;  // sent as "Retry-After" with a "status" answer
};

struct EndpointFaults {
  std::vector<FaultRule> rules;
  size_t index = 0;
  long used = 0;
};

core::Result<FaultRule> ParseRule(const json& j) {
  if (!j.is_object()) return core::Error::New("a fault rule must be a JSON object");
  FaultRule r;
  try {
    if (j.contains("count")) r.count = j["count"].get<long>();
    if (j.contains("status")) r.status = j["status"].get<int>();
    if (j.contains("delay")) {
      auto d = core::ParseDuration(j["delay"].get<std::string>());
      if (!d.ok()) return d.error();
      r.delay = d.value();
    }
    if (j.contains("hang")) r.hang = j["hang"].get<bool>();
    if (j.contains("redirect")) r.redirect = j["redirect"].get<std::string>();
    if (j.contains("body")) r.body = j["body"].get<std::string>();
    if (j.contains("retryAfter")) r.retry_after = j["retryAfter"].get<std::string>();
    if (j.contains("bodySize")) r.body_size = j["bodySize"].get<size_t>();
    if (j.contains("endless")) r.endless = j["endless"].get<bool>();
    if (j.contains("reset")) r.reset = j["reset"].get<bool>();
    if (j.contains("trickle")) {
      auto d = core::ParseDuration(j["trickle"].get<std::string>());
      if (!d.ok()) return d.error();
      if (d.value().count() <= 0) return core::Error::New("bad fault rule: trickle must be positive");
      r.trickle = d.value();
    }
  } catch (const json::exception& e) {
    return core::Error::New(std::string("bad fault rule: ") + e.what());
  }
  return r;
}

core::Result<std::map<std::string, EndpointFaults>> ParsePlan(const std::string& text) {
  std::map<std::string, EndpointFaults> plan;
  if (text.empty()) return plan;
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return core::Error::New("fault plan is not a JSON object");
  for (auto& [endpoint, value] : j.items()) {
    EndpointFaults f;
    for (const json& rule : value.is_array() ? value : json::array({value})) {
      auto r = ParseRule(rule);
      if (!r.ok()) return core::Wrap("endpoint " + endpoint, r.error());
      f.rules.push_back(r.value());
    }
    plan[endpoint] = std::move(f);
  }
  return plan;
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return Hex(md, sizeof md);
}

bool ValidUtf8(std::string_view s) {
  try {
    (void)json(std::string(s)).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

std::string NowRfc3339() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm tm = platform::UtcTm(t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%09lldZ", static_cast<long long>(ns));
  return std::string(buf) + frac;
}

}  // namespace

core::Result<std::string> LoadOrCreateTokenKey(const std::string& state_dir) {
  fs::path path = fs::path(state_dir) / "token.key";
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto text = ReadFile(path.string());
    if (!text.ok()) return text.error();
    std::string key(core::TrimSpace(text.value()));
    if (key.empty()) return core::Error::New(path.string() + " is empty");
    return key;
  }
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return core::Error::New("unable to draw a random key");
  std::string key = Hex(raw, sizeof raw);
  if (core::Error err = WriteFileAtomic(path.string(), key + "\n", true)) return err;
  return key;
}

struct Server::Impl {
  ServerOptions opts;
  std::unique_ptr<httplib::SSLServer> svr;
  std::thread thread;
  int port = 0;
  std::string token_key;
  fs::path state;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::string plan_text;  // faults.json content the counters belong to
  std::map<std::string, EndpointFaults> file_plan;
  std::map<std::string, EndpointFaults> cli_plan;
  unsigned long seq = 0;

  // Sleeps up to `d`; false when the server is stopping.
  bool Wait(core::Duration d) {
    std::unique_lock<std::mutex> lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }

  // The rule for this request, consumed from the command-line plan first, then from
  // faults.json (re-read now). nullopt: answer normally.
  std::optional<FaultRule> NextRule(const std::string& endpoint) {
    auto text = ReadFile((state / "faults.json").string());
    std::lock_guard<std::mutex> lock(mu);
    std::string content = text.ok() ? text.value() : std::string();
    if (content != plan_text) {
      plan_text = content;
      auto plan = ParsePlan(content);
      if (plan.ok()) {
        file_plan = std::move(plan.value());
      } else {
        file_plan.clear();
        std::fprintf(stderr, "devbackend: ignoring faults.json: %s\n", plan.error().Text().c_str());
      }
    }
    for (auto* plan : {&cli_plan, &file_plan}) {
      auto it = plan->find(endpoint);
      if (it == plan->end()) continue;
      EndpointFaults& f = it->second;
      while (f.index < f.rules.size() && f.rules[f.index].count >= 0 && f.used >= f.rules[f.index].count) {
        f.index++;
        f.used = 0;
      }
      if (f.index < f.rules.size()) {
        f.used++;
        return f.rules[f.index];
      }
    }
    return std::nullopt;
  }

  // Empty when the bearer token is one of ours and still valid; else the reason.
  std::string CheckToken(const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) return "missing bearer token";
    auto claims = VerifyHS256(std::string_view(auth).substr(7), token_key, std::chrono::system_clock::now());
    return claims.ok() ? std::string() : claims.error().Text();
  }

  void Store(const std::string& endpoint, const httplib::Request& req, const std::string& answer) {
    unsigned long n;
    {
      std::lock_guard<std::mutex> lock(mu);
      n = ++seq;
    }
    json headers = json::object();
    for (const auto& [name, value] : req.headers) {
      // httplib adds the socket's addresses as pseudo headers.
      if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT") continue;
      std::string v = value;
      // The token itself is not stored; its digest identifies it.
      if (core::EqualFold(name, "Authorization") && v.rfind("Bearer ", 0) == 0) {
        v = "Bearer sha256:" + Sha256Hex(v.substr(7));
      }
      if (!ValidUtf8(v)) v = "(not UTF-8)";
      if (headers.contains(name)) v = headers[name].get<std::string>() + ", " + v;
      headers[name] = v;
    }
    json rec = {{"seq", n},         {"time", NowRfc3339()}, {"port", port},       {"endpoint", endpoint},
                {"method", req.method}, {"path", req.path}, {"headers", headers}, {"answer", answer}};
    if (ValidUtf8(req.body)) {
      rec["body"] = req.body;
    } else {  // base64url, unpadded
      rec["bodyBase64"] = core::Base64UrlEncode(req.body);
    }
    char name[96];
    std::snprintf(name, sizeof name, "%06lu-%d-%s.json", n, port, endpoint.c_str());
    if (core::Error err = WriteFileAtomic((state / "requests" / name).string(), rec.dump(2) + "\n")) {
      std::fprintf(stderr, "devbackend: unable to store request: %s\n", err.Text().c_str());
    }
  }

  std::string NormalBody(const std::string& endpoint) {
    if (endpoint == "my-zuno") {
      auto text = ReadFile((state / "my-zuno.json").string());
      if (text.ok()) return text.value();
      return json{{"url", "https://127.0.0.1"}, {"port", port}}.dump();
    }
    auto text = ReadFile((state / (endpoint + ".json")).string());
    return text.ok() ? text.value() : std::string(endpoint == "osprobes" ? "[]" : "{}");
  }

  void Handle(const std::string& endpoint, bool is_get, const httplib::Request& req, httplib::Response& res) {
    std::string bad_token = CheckToken(req);
    if (!bad_token.empty()) {
      Store(endpoint, req, "401");
      res.status = 401;
      res.set_content("invalid token: " + bad_token, "text/plain");
      return;
    }
    std::optional<FaultRule> rule = NextRule(endpoint);
    std::string answer = is_get ? "200" : "204";
    if (rule) {
      if (rule->hang) answer = "hang";
      else if (!rule->redirect.empty()) answer = "307 " + rule->redirect;
      else if (rule->endless) answer = std::to_string(rule->status ? rule->status : 200) + " endless";
      else if (rule->reset) answer = std::to_string(rule->status ? rule->status : 200) + " reset";
      else if (rule->trickle.count() > 0) answer = std::to_string(rule->status ? rule->status : 200) + " trickle";
      else if (rule->status) answer = std::to_string(rule->status);
    }
    Store(endpoint, req, answer);
    if (rule && rule->delay.count() > 0 && !Wait(rule->delay)) {
      res.status = 503;
      return;
    }
    if (rule && rule->hang) {
      Wait(kHangLimit);
      res.status = 503;
      return;
    }
    if (rule && !rule->redirect.empty()) {
      res.status = 307;
      // "host:port" keeps https; a full URL ("http://host:port") gives its own scheme.
      std::string base = rule->redirect.find("://") == std::string::npos ? "https://" + rule->redirect : rule->redirect;
      res.set_header("Location", base + req.target);
      return;
    }
    if (rule && rule->endless) {
      res.status = rule->status ? rule->status : 200;
      std::string chunk = rule->body.empty() ? std::string(" ") : rule->body;
      res.set_chunked_content_provider("application/json", [this, chunk](size_t, httplib::DataSink& sink) {
        if (!sink.write(chunk.data(), chunk.size())) return false;
        return Wait(std::chrono::milliseconds(20));
      });
      return;
    }
    if (rule && (rule->reset || rule->trickle.count() > 0)) {
      // The whole body is announced; "reset" drops the connection after half of it,
      // "trickle" sends one byte per interval.
      res.status = rule->status ? rule->status : (is_get ? 200 : 204);
      std::string body = rule->status ? rule->body : NormalBody(endpoint);
      if (body.empty()) body = "{}";
      const bool reset = rule->reset;
      const auto pause = rule->trickle;
      res.set_content_provider(
          body.size(), "application/json",
          [this, body, reset, pause](size_t offset, size_t, httplib::DataSink& sink) {
            if (reset) {
              if (offset >= body.size() / 2) return false;
              return sink.write(body.data(), std::max<size_t>(1, body.size() / 2));
            }
            if (!sink.write(body.data() + offset, 1)) return false;
            return Wait(pause);
          });
      return;
    }
    if (rule && rule->status) {
      res.status = rule->status;
      if (!rule->retry_after.empty()) res.set_header("Retry-After", rule->retry_after);
      SetBody(res, rule->body, rule->body_size);
      return;
    }
    if (!is_get) {
      res.status = 204;
      return;
    }
    res.status = 200;
    SetBody(res, NormalBody(endpoint), rule ? rule->body_size : 0);
  }

  static void SetBody(httplib::Response& res, const std::string& body, size_t size) {
    if (size == 0 || body.empty()) {
      res.set_content(body, "application/json");
      return;
    }
    res.set_content_provider(size, "application/json", [body](size_t offset, size_t length, httplib::DataSink& sink) {
      std::string out;
      out.reserve(std::min<size_t>(length, 1 << 16));
      while (out.size() < std::min<size_t>(length, 1 << 16)) out.push_back(body[(offset + out.size()) % body.size()]);
      return sink.write(out.data(), out.size());
    });
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) { impl_->opts = std::move(options); }

Server::~Server() { Stop(); }

int Server::Port() const { return impl_->port; }

std::string Server::Address() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

core::Error Server::Start() {
  Impl& s = *impl_;
  if (s.opts.state_dir.empty()) return core::Error::New("no state folder given");
  s.state = fs::path(s.opts.state_dir);
  std::error_code ec;
  fs::create_directories(s.state / "requests", ec);
  if (ec) return core::Error::New("unable to create " + (s.state / "requests").string() + ": " + ec.message());
  auto pki = LoadOrCreatePki(s.state.string());
  if (!pki.ok()) return core::Wrap("unable to prepare certificates", pki.error());
  auto key = LoadOrCreateTokenKey(s.state.string());
  if (!key.ok()) return core::Wrap("unable to prepare the token key", key.error());
  s.token_key = key.value();
  for (auto [name, text] : {std::pair{"agentconfig.json", "{\n  \"name\": \"devbackend\"\n}\n"},
                            std::pair{"osprobes.json", "[]\n"}}) {
    if (!fs::exists(s.state / name, ec)) {
      if (core::Error err = WriteFileAtomic((s.state / name).string(), text)) return err;
    }
  }
  auto cli_plan = ParsePlan(s.opts.faults_json);
  if (!cli_plan.ok()) return core::Wrap("bad fault plan", cli_plan.error());
  s.cli_plan = std::move(cli_plan.value());

  BIO* cb = BIO_new_mem_buf(pki->server_cert_pem.data(), static_cast<int>(pki->server_cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(pki->server_key_pem.data(), static_cast<int>(pki->server_key_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO_free(kb);
  if (cert == nullptr || pkey == nullptr) {
    X509_free(cert);
    EVP_PKEY_free(pkey);
    return core::Error::New("unable to load the server certificate of " + s.state.string());
  }
  s.svr = std::make_unique<httplib::SSLServer>(cert, pkey);
  X509_free(cert);
  EVP_PKEY_free(pkey);
  if (!s.svr->is_valid()) return core::Error::New("unable to set up TLS");
  SSL_CTX* ctx = s.svr->ssl_context();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (s.opts.tls12_only) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);

  s.svr->new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.svr->set_keep_alive_timeout(2);
  s.svr->set_read_timeout(30);
  s.svr->set_payload_max_length(size_t{256} << 20);

  struct Route {
    const char* endpoint;
    const char* pattern;
    bool get;
  };
  // Extra leading slashes are accepted: callers append paths to base URLs unchanged.
  for (const Route& r : {Route{"my-zuno", "/+\\.well-known/quorvel/my-zuno\\.json", true},
                         Route{"agentconfig", "/+_quorvel/agentconfig", true},
                         Route{"osprobes", "/+_quorvel/osprobes", true},
                         Route{"agentdiscovery", "/+_quorvel/agentdiscovery", false},
                         Route{"agentping", "/+_quorvel/agentping", false},
                         Route{"logbundle", "/+_quorvel/logbundle", false}}) {
    std::string endpoint = r.endpoint;
    bool get = r.get;
    auto handler = [this, endpoint, get](const httplib::Request& req, httplib::Response& res) {
      impl_->Handle(endpoint, get, req, res);
    };
    if (get) s.svr->Get(r.pattern, handler);
    else s.svr->Post(r.pattern, handler);
  }

  if (s.opts.port == 0) {
    s.port = s.svr->bind_to_any_port("127.0.0.1");
    if (s.port <= 0) return core::Error::New("unable to bind 127.0.0.1");
  } else {
    if (!s.svr->bind_to_port("127.0.0.1", s.opts.port)) {
      return core::Error::New("unable to bind 127.0.0.1:" + std::to_string(s.opts.port));
    }
    s.port = s.opts.port;
  }
  s.thread = std::thread([this] { impl_->svr->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs: wait for it.
  for (int i = 0; i < 5000 && !s.svr->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string address_file = s.opts.address_file.empty() ? (s.state / "address").string() : s.opts.address_file;
  if (core::Error err = WriteFileAtomic(address_file, Address() + "\n")) {
    Stop();
    return err;
  }
  return {};
}

void Server::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stopping = true;
    s.cv.notify_all();
  }
  if (s.svr) s.svr->stop();
  if (s.thread.joinable()) s.thread.join();
}

}  // namespace devbackend

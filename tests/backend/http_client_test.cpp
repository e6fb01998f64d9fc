#include "backend/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "backend/test_backend.h"
#include "platform/environment.h"

namespace backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* kInfoPath = "/.well-known/quorvel/my-zuno.json";

Request Get(const std::string& url, const std::string& token) {
  auto req = NewRequest("GET", url);
  EXPECT_TRUE(req.ok()) << req.error().Text();
  Request r = req.ok() ? req.value() : Request{};
  r.SetHeader("Authorization", "Bearer " + token);
  return r;
}

core::Result<Response> Send(const Client& client, const Request& req, Clock::duration timeout = 15s) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), timeout);
  auto res = client.Do(ctx, req);
  cancel();
  return res;
}

// A refused header after accepted ones fails before any connection; the header lines
// built so far are freed (the sanitizer build's leak check sees it).
TEST(HttpClientTest, RefusesHeaderInjection) {
  Client client(ClientOptions{});
  struct Case {
    const char* name;
    const char* value;
  };
  for (const auto& c : {Case{"X-Trace", "a\r\nInjected: 1"}, Case{"X:Split", "v"}, Case{"X-Line\n", "v"}}) {
    Request req = Get("https://127.0.0.1:1/", "token");
    req.SetHeader("Accept", "application/json");
    req.SetHeader(c.name, c.value);
    auto res = Send(client, req);
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_NE(res.error().Text().find("invalid header field"), std::string::npos) << res.error().Text();
  }
}

TEST(HttpClientTest, FetchesOverTlsWithTheGivenRoots) {
  TestBackend be;
  ASSERT_FALSE(be.StartError()) << be.StartError().Text();
  Client client({be.Tls()});
  auto res = Send(client, Get(be.Address() + kInfoPath, be.Token()));
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(nlohmann::json::parse(res->body)["port"], be.Port());
  auto reqs = be.Requests("my-zuno");
  ASSERT_EQ(reqs.size(), 1u);
  // No proxy, no form content type, no 100-continue: only what the caller set.
  EXPECT_FALSE(reqs[0]["headers"].contains("Content-Type"));
  EXPECT_FALSE(reqs[0]["headers"].contains("Expect"));
}

TEST(HttpClientTest, PostSendsBodyAndHeaders) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  Client client({be.Tls()});
  auto req = NewRequest("POST", be.Address() + "/_quorvel/agentping", R"({"status":"Alive"})");
  ASSERT_TRUE(req.ok());
  req->SetHeader("Authorization", "Bearer " + be.Token());
  req->SetHeader("Content-Type", "text/plain");
  req->SetHeader("content-type", "application/json");  // replaces, whatever the case
  auto res = Send(client, req.value());
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 204);
  auto reqs = be.Requests("agentping");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["body"], R"({"status":"Alive"})");
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
}

TEST(HttpClientTest, RefusesPeersItDoesNotTrust) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  auto other = devbackend::CreatePki("another CA");
  ASSERT_TRUE(other.ok());
  auto other_tls = TLSConfigFromPEM(other->ca_cert_pem);
  ASSERT_TRUE(other_tls.ok());
  struct Case {
    const char* name;
    TLSConfig tls;
  };
  for (const Case& c : {Case{"another CA", other_tls.value()}, Case{"system store", TLSConfig{}}}) {
    Client client({c.tls});
    auto res = Send(client, Get(be.Address() + kInfoPath, be.Token()));
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_NE(res.error().Text().find("certificate"), std::string::npos) << c.name << ": " << res.error().Text();
  }
  EXPECT_TRUE(be.Requests().empty());
}

TEST(HttpClientTest, RefusesPeersWithoutTls13) {
  devbackend::ServerOptions opts;
  opts.tls12_only = true;
  TestBackend be(opts);
  ASSERT_FALSE(be.StartError());
  Client client({be.Tls()});
  auto res = Send(client, Get(be.Address() + kInfoPath, be.Token()));
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().Text().find("SSL"), std::string::npos) << res.error().Text();
  EXPECT_NE(res.error().Text().find("version"), std::string::npos) << res.error().Text();
}

TEST(HttpClientTest, IgnoresProxyFromTheEnvironment) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    saved.emplace_back(name, platform::LookupEnv(name));
    platform::SetEnv(name, std::string("http://127.0.0.1:9"));
  }
  Client client({be.Tls()});
  auto res = Send(client, Get(be.Address() + kInfoPath, be.Token()));
  for (auto& [name, value] : saved) platform::SetEnv(name, value);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
}

TEST(HttpClientTest, CancellationEndsAnAttemptAtOnce) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  be.SetFaults({{"my-zuno", {{"hang", true}}}});
  Client client({be.Tls()});
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // Cancel only once the request is in the server's hands.
    for (int i = 0; i < 500 && be.Requests("my-zuno").empty(); ++i) std::this_thread::sleep_for(10ms);
    cancel();
  });
  auto req = Get(be.Address() + kInfoPath, be.Token());
  auto res = client.Do(ctx, req);
  canceller.join();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(core::ErrCanceled())) << res.error().Text();
  EXPECT_EQ(res.error().Text(), "GET \"" + req.url + "\": context canceled");
  ASSERT_EQ(be.Requests("my-zuno").size(), 1u);
}

// The end of the context wakes a transfer that waits for a silent server: with an
// idle wait of an hour, only the wake-up can end the attempt.
TEST(HttpClientTest, CancellationWakesAWaitingTransfer) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  be.SetFaults({{"my-zuno", {{"hang", true}}}});
  ClientOptions opts{be.Tls()};
  opts.idleWait = std::chrono::hours(1);
  Client client(opts);
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // The server has the whole request: the transfer waits for the answer.
    for (int i = 0; i < 500 && be.Requests("my-zuno").empty(); ++i) std::this_thread::sleep_for(10ms);
    cancel();
  });
  auto res = client.Do(ctx, Get(be.Address() + kInfoPath, be.Token()));
  canceller.join();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(core::ErrCanceled())) << res.error().Text();
}

// A server that never answers, one that never ends its body and one that answers after
// an hour: only the deadline ends these requests (as "deadline exceeded"), so the test
// finishing at all is the proof.
TEST(HttpClientTest, DeadlineBoundsHangsAndEndlessBodies) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  Client client({be.Tls()});
  for (const char* fault : {R"({"hang": true})", R"({"endless": true})", R"({"delay": "1h"})"}) {
    be.SetFaults({{"my-zuno", nlohmann::json::parse(fault)}});
    auto res = Send(client, Get(be.Address() + kInfoPath, be.Token()), 300ms);
    ASSERT_FALSE(res.ok()) << fault;
    EXPECT_TRUE(res.error().Is(core::ErrDeadlineExceeded())) << fault << ": " << res.error().Text();
  }
}

TEST(HttpClientTest, BodiesAreBounded) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  ClientOptions opts{be.Tls()};
  opts.maxBodyBytes = 1 << 20;
  Client client(opts);

  // A success body over the limit is an error, not an allocation.
  be.SetFaults({{"my-zuno", {{"status", 200}, {"bodySize", 3 << 20}}}});
  auto res = Send(client, Get(be.Address() + kInfoPath, be.Token()));
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().Text().find("response body larger than 1048576 bytes"), std::string::npos)
      << res.error().Text();

  // Of an error body only the first 64 KiB are read, even from an endless one.
  const std::string chunk(4096, 'y');
  for (const nlohmann::json& fault : {nlohmann::json{{"status", 500}, {"body", "x"}, {"bodySize", 1000000000}},
                                      nlohmann::json{{"status", 500}, {"body", chunk}, {"endless", true}}}) {
    be.SetFaults({{"my-zuno", fault}});
    res = Send(client, Get(be.Address() + kInfoPath, be.Token()), 10s);
    ASSERT_TRUE(res.ok()) << fault.dump().substr(0, 60) << ": " << res.error().Text();
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body.size(), size_t{64} << 10);
  }

  // The connection pool keeps working after a cut transfer.
  be.SetFaults(nlohmann::json::object());
  res = Send(client, Get(be.Address() + kInfoPath, be.Token()));
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
}

TEST(HttpClientTest, RedirectPolicies) {
  TestBackend target;
  ASSERT_FALSE(target.StartError());
  devbackend::ServerOptions opts;
  opts.faults_json = nlohmann::json{{"my-zuno", {{"redirect", "127.0.0.1:" + std::to_string(target.Port())}}}}.dump();
  TestBackend origin(opts, &target);  // same CA and token key, another port
  ASSERT_FALSE(origin.StartError());
  struct Case {
    const char* name;
    RedirectPolicy policy;
    int status;
    bool authorized;
  };
  for (const Case& c : {Case{"copy headers", RedirectPolicy::kCopyHeaders, 200, true},
                        Case{"drop auth on a new origin", RedirectPolicy::kDropAuthOnNewOrigin, 401, false}}) {
    ClientOptions opts{origin.Tls()};
    opts.redirects = c.policy;
    Client client(opts);
    Request req = Get(origin.Address() + kInfoPath + std::string("?q=1"), origin.Token());
    req.SetHeader("X-Custom", "kept");
    auto res = Send(client, req);
    ASSERT_TRUE(res.ok()) << c.name << ": " << res.error().Text();
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->url, target.Address() + kInfoPath + "?q=1") << c.name;
    auto got = target.Requests("my-zuno");
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.back()["headers"].contains("Authorization"), c.authorized) << c.name;
    EXPECT_EQ(got.back()["headers"]["X-Custom"], "kept") << c.name;
  }
}

TEST(HttpClientTest, RedirectLimitsAndDowngrade) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  httplib::Server plain;
  std::atomic<int> plain_hits{0};
  plain.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    plain_hits++;
    res.set_content("{}", "application/json");
  });
  int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread plain_thread([&] { plain.listen_after_bind(); });

  ClientOptions copy{be.Tls()};
  copy.redirects = RedirectPolicy::kCopyHeaders;
  Client copying(copy);
  Client dropping({be.Tls()});

  // A redirect to itself, forever.
  be.SetFaults({{"my-zuno", {{"redirect", "127.0.0.1:" + std::to_string(be.Port())}}}});
  auto res = Send(copying, Get(be.Address() + kInfoPath, be.Token()));
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().Text().find("stopped after 10 redirects"), std::string::npos) << res.error().Text();
  EXPECT_EQ(be.Requests("my-zuno").size(), 11u);

  // From https to plain http: refused when headers are copied, followed without them otherwise.
  be.SetFaults({{"my-zuno", {{"redirect", "http://127.0.0.1:" + std::to_string(plain_port)}}}});
  res = Send(copying, Get(be.Address() + kInfoPath, be.Token()));
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().Text().find("refusing redirect from https to http"), std::string::npos) << res.error().Text();
  EXPECT_EQ(plain_hits.load(), 0);
  res = Send(dropping, Get(be.Address() + kInfoPath, be.Token()));
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(plain_hits.load(), 1);

  plain.stop();
  plain_thread.join();
}

TEST(HttpClientTest, SeveralThreadsShareOneClient) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  be.SetFaults({{"my-zuno", {{"delay", "50ms"}}}});
  Client client({be.Tls()});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        auto res = Send(client, Get(be.Address() + kInfoPath, be.Token()));
        if (res.ok() && res->status == 200) ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 24);
  client.CloseIdleConnections();
  auto res = Send(client, Get(be.Address() + kInfoPath, be.Token()));
  EXPECT_TRUE(res.ok());
}

TEST(HttpClientTest, AlreadyCancelledContextSendsNothing) {
  TestBackend be;
  ASSERT_FALSE(be.StartError());
  Client client({be.Tls()});
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  auto res = client.Do(ctx, Get(be.Address() + kInfoPath, be.Token()));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(core::ErrCanceled()));
  EXPECT_TRUE(be.Requests().empty());
}

TEST(HttpClientTest, ConnectionRefusedNamesTheCause) {
  Client client;
  auto req = NewRequest("GET", "https://127.0.0.1:9/x");
  ASSERT_TRUE(req.ok());
  auto res = Send(client, req.value());
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().Text().find("GET \"https://127.0.0.1:9/x\": Couldn't connect to server"), std::string::npos)
      << res.error().Text();
}

TEST(HttpClientTest, NewRequestChecksTheUrl) {
  struct Case {
    const char* url;
    bool ok;
  };
  for (const Case& c : {Case{"https://example.com/a", true}, Case{"http://127.0.0.1:8080//x", true},
                        Case{"ftp://example.com/", false}, Case{"::", false}, Case{"https://", false},
                        Case{"example.com/path", false}, Case{"", false}}) {
    auto req = NewRequest("GET", c.url);
    EXPECT_EQ(req.ok(), c.ok) << c.url << (req.ok() ? "" : ": " + req.error().Text());
    if (!req.ok()) {
      EXPECT_EQ(req.error().Text().rfind("parse \"", 0), 0u) << req.error().Text();
    }
  }
  EXPECT_FALSE(NewRequest("BAD METHOD", "https://example.com").ok());
}

TEST(HttpClientTest, RootsFromPem) {
  auto a = devbackend::CreatePki("a");
  auto b = devbackend::CreatePki("b");
  ASSERT_TRUE(a.ok() && b.ok());
  auto both = TLSConfigFromPEM("leading text\n" + a->ca_cert_pem + "between\n" + b->ca_cert_pem + a->ca_key_pem);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->rootCount, 2u);
  EXPECT_EQ(both->rootPEM, a->ca_cert_pem + b->ca_cert_pem);
  for (std::string bad : {std::string(), std::string("not a pem"), a->ca_key_pem,
                          std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
    auto cfg = TLSConfigFromPEM(bad);
    ASSERT_FALSE(cfg.ok()) << bad;
    EXPECT_EQ(cfg.error().Text(), "no certificate found");
  }
}

}  // namespace
}  // namespace backend

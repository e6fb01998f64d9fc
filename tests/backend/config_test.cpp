#include "backend/config.h"

#include <gtest/gtest.h>

#include "backend/test_backend.h"
#include "common/log_capture.h"

namespace backend {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Pauses of 30 ms, four attempts at most.
RetryRule QuickRule() {
  RetryRule r = FetchRetryRule(RetryPolicy{30ms, 30ms, 1min});
  r.maxAttempts = 4;
  return r;
}

TEST(ConfigTest, CanonicalHeaderKey) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : {Case{"x-custom-header", "X-Custom-Header"}, Case{"X-CUSTOM-HEADER", "X-Custom-Header"},
                        Case{"proxy-authorization", "Proxy-Authorization"}, Case{"a--b", "A--B"},
                        Case{"x-1abc", "X-1abc"}, Case{"", ""}, Case{"has space", "has space"},
                        Case{"x_under", "X_under"}}) {
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
  }
}

TEST(ConfigTest, BackendURL) {
  struct Case {
    Info info;
    const char* want;
  };
  for (const Case& c : {Case{{"", 0, "https://zuno.example"}, "https://zuno.example"},
                        Case{{"", -1, "https://zuno.example"}, "https://zuno.example"},
                        Case{{"", 8443, "https://zuno.example"}, "https://zuno.example:8443"},
                        Case{{"", 8443, "https://zuno.example:9000"}, "https://zuno.example:9000:8443"}}) {
    EXPECT_EQ(BackendURL(c.info), c.want) << c.info.URL << " " << c.info.Port;
  }
}

TEST(ConfigTest, ParseInfo) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    Info want;
  };
  const Case cases[] = {
      {"full", R"({"CAs": "pem", "port": 8443, "url": "https://z"})", true, {"pem", 8443, "https://z"}},
      {"any letter case, unknown keys", R"({"URL": "https://z", "Port": 1, "extra": [1]})", true, {"", 1, "https://z"}},
      {"port missing", R"({"url": "https://z"})", true, {"", 0, "https://z"}},
      {"null", "null", true, {}},
      {"trailing text ignored", R"({"url": "https://z"} garbage)", true, {"", 0, "https://z"}},
      {"port as text", R"({"port": "8443"})", false, {}},
      {"port with fraction", R"({"port": 1.5})", false, {}},
      {"url a number", R"({"url": 5})", false, {}},
      {"a list", "[]", false, {}},
      {"not JSON", "<html>", false, {}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    auto got = ParseInfo(c.body);
    ASSERT_EQ(got.ok(), c.ok) << c.name << (got.ok() ? "" : ": " + got.error().Text());
    if (!c.ok) continue;
    EXPECT_EQ(got->CAs, c.want.CAs) << c.name;
    EXPECT_EQ(got->Port, c.want.Port) << c.name;
    EXPECT_EQ(got->URL, c.want.URL) << c.name;
  }
}

class GetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(be_.StartError()) << be_.StartError().Text(); }
  identity::IdentityToken Token(const std::string& issuer) {
    identity::IdentityToken t;
    t.Registered.Issuer = issuer;
    return t;
  }
  // Stores the fetched configuration into *cfg, which a failure leaves as it was.
  core::Error Fill(Configuration* cfg, const std::string& issuer = "") {
    auto got = Get(core::Context::Background(), "alice@host", be_.Tls(),
                   Token(issuer.empty() ? be_.Address() : issuer), be_.Token(), QuickRule());
    if (!got.ok()) return got.error();
    *cfg = std::move(got).value();
    return core::Error();
  }
  TestBackend be_;
};

TEST_F(GetTest, FillsTheConfiguration) {
  be_.WriteState("agentconfig.json", R"({"ID": "cfg1", "tunnelEnabled": true, "tunnelProxyURL": "http://proxy:3128",
      "tunnelProxyHeaders": {"x-custom-header": "v1", "PROXY-TOKEN": "v2"},
      "tunnelProxyAuth": {"basic": {"username": "u", "password": "p"}}})");
  be_.WriteState("osprobes.json", R"([{"name": "probe", "type": "App"}])");
  be_.WriteState("my-zuno.json", json{{"url", "https://127.0.0.1"}, {"port", be_.Port()}, {"CAs", "ca text"}}.dump());
  Configuration cfg;
  LogCapture logs;
  ASSERT_FALSE(Fill(&cfg));
  ASSERT_TRUE(cfg.Agent.has_value());
  EXPECT_EQ(cfg.Agent->ID, "cfg1");
  EXPECT_EQ(cfg.Agent->PingInterval, "6h");  // default kept
  ASSERT_EQ(cfg.OSProbes.size(), 1u);
  EXPECT_EQ(cfg.ProxyURL, be_.Address());
  EXPECT_EQ(cfg.CAs, "ca text");
  EXPECT_TRUE(cfg.TunnelEnabled);
  ASSERT_TRUE(cfg.TunnelProxy.has_value());
  EXPECT_EQ(cfg.TunnelProxy->URL, "http://proxy:3128");
  EXPECT_FALSE(cfg.TunnelProxy->TLSConfig.has_value());
  EXPECT_EQ(cfg.TunnelProxy->ConnectHeaders,
            (HeaderMap{{"X-Custom-Header", {"v1"}}, {"Proxy-Token", {"v2"}}}));
  ASSERT_TRUE(cfg.TunnelProxy->Auth.Basic.has_value());
  EXPECT_EQ(cfg.TunnelProxy->Auth.Basic->Username, "u");
  EXPECT_EQ(cfg.TunnelProxy->Auth.Basic->Password, "p");
  EXPECT_TRUE(cfg.ListeningHostPort.empty() && cfg.PAC.empty());
  EXPECT_EQ(logs.Count({"DBG Configuration information", "zuno="}), 1) << logs.Text();
  EXPECT_EQ(logs.Count({"DBG Configuration agent", "agent-config=<agentconfig:cfg1>"}), 1) << logs.Text();
  // The information request carries the token and nothing else of ours.
  auto info = be_.Requests("my-zuno");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(info[0]["headers"].contains("Authorization"));
  EXPECT_FALSE(info[0]["headers"].contains("X-Quorvel-Discovery-User"));
  EXPECT_FALSE(info[0]["headers"].contains("Content-Type"));
  EXPECT_EQ(be_.Requests("agentconfig").at(0)["headers"]["X-Quorvel-Discovery-User"], "alice@host");
}

TEST_F(GetTest, TunnelCases) {
  struct Case {
    const char* name;
    const char* body;
    bool enabled;
    bool proxy;
  };
  const Case cases[] = {
      {"enabled without URL", R"({"tunnelEnabled": true, "tunnelProxyHeaders": {"a": "b"}})", true, false},
      {"disabled with URL", R"({"tunnelEnabled": false, "tunnelProxyURL": "http://p"})", false, false},
      {"enabled, no auth", R"({"tunnelEnabled": true, "tunnelProxyURL": "http://p"})", true, true},
      {"no configuration", "null", false, false},
  };
  for (const Case& c : cases) {
    be_.WriteState("agentconfig.json", c.body);
    Configuration cfg;
    ASSERT_FALSE(Fill(&cfg)) << c.name;
    EXPECT_EQ(cfg.TunnelEnabled, c.enabled) << c.name;
    EXPECT_EQ(cfg.TunnelProxy.has_value(), c.proxy) << c.name;
    if (c.proxy) {
      EXPECT_FALSE(cfg.TunnelProxy->Auth.Basic.has_value()) << c.name;
      EXPECT_TRUE(cfg.TunnelProxy->ConnectHeaders.empty()) << c.name;
    }
  }
}

TEST_F(GetTest, IssuerSlashes) {
  for (const char* suffix : {"/", "//"}) {
    Configuration cfg;
    ASSERT_FALSE(Fill(&cfg, be_.Address() + suffix)) << suffix;
    EXPECT_EQ(be_.Requests("my-zuno").back()["path"],
              std::string(suffix) == "/" ? "/.well-known/quorvel/my-zuno.json" : "//.well-known/quorvel/my-zuno.json");
  }
}

TEST_F(GetTest, Failures) {
  struct Case {
    const char* name;
    json faults;
    std::string want;
    size_t info_requests;
  };
  const Case cases[] = {
      {"info refused", {{"my-zuno", {{"status", 401}, {"body", "who?"}}}}, "unable to get zuno info: unauthorized: who?", 1},
      {"info forbidden", {{"my-zuno", {{"status", 403}, {"body", "no"}}}}, "unable to get zuno info: forbidden: no", 1},
      {"info not JSON", {{"my-zuno", {{"status", 200}, {"body", "<html>"}}}}, "unable to get zuno info: unable to decode zuno info: ", 1},
      {"info not found", {{"my-zuno", {{"status", 404}, {"body", "no such page"}}}}, "unable to get zuno info: invalid status code. must be 200, got 404: no such page", 1},
      {"info failing", {{"my-zuno", {{"status", 500}, {"body", "down"}}}}, "unable to get zuno info: invalid status code. must be 200, got 500: down", 4},
      {"config failing", {{"agentconfig", {{"status", 503}, {"body", "x"}}}}, "unable to get agent config: invalid status code. must be 200, got 503: x", 1},
      {"probes failing", {{"osprobes", {{"status", 200}, {"body", "{"}}}}, "unable to get agent scanner config: unable to decode OS probes: ", 1},
  };
  for (const Case& c : cases) {
    be_.SetFaults(c.faults);
    const size_t before = be_.Requests("my-zuno").size();
    Configuration cfg;
    cfg.ProxyURL = "untouched";
    LogCapture logs;
    core::Error err = Fill(&cfg);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text().substr(0, c.want.size()), c.want) << c.name << ": " << err.Text();
    EXPECT_EQ(cfg.ProxyURL, "untouched") << c.name;
    EXPECT_EQ(be_.Requests("my-zuno").size() - before, c.info_requests) << c.name;
    const bool refused = c.info_requests == 1 && c.want.find("zuno info") != std::string::npos;
    EXPECT_EQ(logs.Count({"WRN Unable to communicate with backend zuno api. Retrying"}), refused || c.info_requests == 1 ? 0 : 1)
        << c.name;
  }
}

TEST_F(GetTest, InfoRecoveryIsLogged) {
  be_.SetFaults({{"my-zuno", {{"status", 500}, {"count", 1}}}});
  LogCapture logs;
  Configuration cfg;
  ASSERT_FALSE(Fill(&cfg));
  EXPECT_EQ(logs.Count({"WRN Unable to communicate with backend zuno api. Retrying", "url=" + be_.Address()}), 1)
      << logs.Text();
  EXPECT_EQ(logs.Count({"DBG Unable to contact backend zuno api"}), 1);
  EXPECT_EQ(logs.Count({"INF Communication with backend zuno api restored", "outage="}), 1);
  EXPECT_EQ(logs.Count({"DBG My Zuno information"}), 1);
}

TEST_F(GetTest, RedirectedInfoRequestKeepsTheToken) {
  // A first server (sharing the CA and the token key) sends the information request
  // to this one, on another port and under another host name.
  devbackend::ServerOptions opts;
  opts.faults_json = json{{"my-zuno", {{"redirect", "localhost:" + std::to_string(be_.Port())}}}}.dump();
  TestBackend first(opts, &be_);
  ASSERT_FALSE(first.StartError());
  Configuration cfg;
  ASSERT_FALSE(Fill(&cfg, first.Address()));
  ASSERT_EQ(first.Requests("my-zuno").size(), 1u);
  auto redirected = be_.Requests("my-zuno");
  ASSERT_EQ(redirected.size(), 1u);
  EXPECT_EQ(redirected[0]["answer"], "200");
  EXPECT_TRUE(redirected[0]["headers"].contains("Authorization"));
  EXPECT_EQ(cfg.ProxyURL, be_.Address());
}

}  // namespace
}  // namespace backend

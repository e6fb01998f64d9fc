// End-to-end tests against the development backend binary over HTTPS.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/config.h"
#include "backend/devbackend_process.h"
#include "backend/protocol.h"
#include "backend/test_backend.h"
#include "common/log_capture.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "core/shortened_wait.h"
#include "identity/token.h"
#include "pki.h"

namespace backend {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class DevBackendE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    proc_ = std::make_unique<DevBackendProcess>(dir_.Path());
    ASSERT_TRUE(proc_->Ok()) << "devbackend did not start";
    token_ = DevBackendProcess::Run({"mint", "--state", dir_.Path()});
    ASSERT_FALSE(token_.empty());
    auto ca = devbackend::ReadFile(dir_.Sub("ca.pem"));
    ASSERT_TRUE(ca.ok());
    auto tls = TLSConfigFromPEM(ca.value());
    ASSERT_TRUE(tls.ok());
    tls_ = tls.value();
  }
  void SetFaults(const json& plan) {
    std::ofstream(dir_.Sub("faults.tmp")) << plan.dump();
    std::filesystem::rename(dir_.Sub("faults.tmp"), dir_.Sub("faults.json"));
  }
  std::vector<json> Requests(const std::string& endpoint) { return StoredRequests(dir_.Path(), endpoint); }

  TempDir dir_;
  std::unique_ptr<DevBackendProcess> proc_;
  std::string token_;
  TLSConfig tls_;
};

TEST_F(DevBackendE2ETest, ConfigurationThroughTheInformationDocument) {
  std::ofstream(dir_.Sub("osprobes.json")) << R"([{"name": "code", "type": "App", "associatedAppName": "Code"}])";
  auto token = identity::ParseUnverified(token_);
  ASSERT_TRUE(token.ok()) << token.error().Text();
  EXPECT_EQ(token->Registered.Issuer, proc_->Address());
  EXPECT_FALSE(identity::ValidateTokenWithLeeway(token_, 60s, std::chrono::system_clock::now()));
  auto got = Get(core::Context::Background(), "alice@host", tls_, token.value(), token_);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const Configuration& cfg = got.value();
  EXPECT_EQ(cfg.ProxyURL, proc_->Address());
  ASSERT_TRUE(cfg.Agent.has_value());
  EXPECT_EQ(cfg.Agent->Name, "devbackend");
  ASSERT_EQ(cfg.OSProbes.size(), 1u);
  EXPECT_EQ(cfg.OSProbes[0].AssociatedAppName, "Code");
  EXPECT_EQ(Requests("my-zuno").size(), 1u);
}

TEST_F(DevBackendE2ETest, UnauthorizedFirstAttemptEndsAtOnce) {
  SetFaults({{"agentconfig", {{"status", 401}, {"count", 1}, {"body", "token revoked"}}}});
  Client client({tls_});
  LogCapture logs;
  auto got = GetConfig(core::Context::Background(), "alice@host", proc_->Address(), token_, client);
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errors[0].Text(), "unauthorized: token revoked");
  EXPECT_EQ(logs.Count({"Unable to communicate with backend. Retrying"}), 0);
  EXPECT_EQ(Requests("agentconfig").size(), 1u);
}

TEST_F(DevBackendE2ETest, ThreeFailuresThenSuccessLogsTheOutage) {
  SetFaults({{"agentconfig", {{"status", 500}, {"count", 3}}}});
  ScopedEnv env;
  env.Set(core::kRetryPauseEnv, "10ms");  // the pauses themselves are the retry loop's unit tests' subject
  Client client({tls_});
  LogCapture logs;
  auto got = GetConfig(core::Context::Background(), "alice@host", proc_->Address(), token_, client);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(logs.Count({"INF Communication with ZUNO restored", "outage="}), 1) << logs.Text();
  EXPECT_EQ(logs.Count({"WRN Unable to communicate with backend. Retrying"}), 1);
  EXPECT_EQ(Requests("agentconfig").size(), 4u);
}

TEST_F(DevBackendE2ETest, FourFailuresAreFourAttempts) {
  SetFaults({{"osprobes", {{"status", 500}}}});
  ScopedEnv env;
  env.Set(core::kRetryPauseEnv, "10ms");
  Client client({tls_});
  RetryRule rule = FetchRetryRule(RunRetryPolicy());
  rule.maxAttempts = 4;
  auto got = GetOSProbes(core::Context::Background(), "alice@host", proc_->Address(), token_, client, rule);
  ASSERT_EQ(got.errors.size(), 4u);
  EXPECT_EQ(Requests("osprobes").size(), 4u);
  EXPECT_EQ(got.errors[0].Text(), "invalid status code. must be 200, got 500: injected fault");
}

TEST_F(DevBackendE2ETest, RedirectedInformationRequestStillCarriesTheToken) {
  // A second server on the same state folder (same CA and key), redirecting the
  // information request to the first one.
  DevBackendProcess second(dir_.Path(),
                           {"--address-file", dir_.Sub("second.address"), "--faults",
                            json{{"my-zuno", {{"redirect", "127.0.0.1:" + std::to_string(proc_->Port())}}}}.dump()});
  ASSERT_TRUE(second.Ok());
  std::string token = DevBackendProcess::Run({"mint", "--state", dir_.Path(), "--issuer", second.Address()});
  auto parsed = identity::ParseUnverified(token);
  ASSERT_TRUE(parsed.ok());
  auto got = Get(core::Context::Background(), "alice@host", tls_, parsed.value(), token);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const Configuration& cfg = got.value();
  auto info = Requests("my-zuno");
  ASSERT_EQ(info.size(), 2u);
  // Request files are numbered per server: pick them by port.
  if (info[0]["port"] != second.Port()) std::swap(info[0], info[1]);
  EXPECT_EQ(info[0]["port"], second.Port());
  EXPECT_EQ(info[0]["answer"], "307 127.0.0.1:" + std::to_string(proc_->Port()));
  EXPECT_EQ(info[1]["port"], proc_->Port());
  EXPECT_EQ(info[1]["answer"], "200");
  EXPECT_EQ(info[1]["headers"]["Authorization"], info[0]["headers"]["Authorization"]);
  EXPECT_EQ(cfg.ProxyURL, proc_->Address());
  EXPECT_EQ(second.Terminate(), 0);
}

TEST_F(DevBackendE2ETest, TokensItDidNotMintOrThatExpiredAreRefused) {
  Client client({tls_});
  std::string expired = DevBackendProcess::Run({"mint", "--state", dir_.Path(), "--ttl", "-2m"});
  std::string forged = token_.substr(0, token_.rfind('.') + 1) + "AAAA";
  for (const std::string& token : {expired, forged}) {
    auto info = GetZunoInfo(core::Context::Background(), proc_->Address(), token, client);
    ASSERT_FALSE(info.ok());
    EXPECT_TRUE(info.error().Is(core::ErrUnauthorized())) << info.error().Text();
  }
  // Locally the expired one fails too, with the leeway's message.
  auto err = identity::ValidateTokenWithLeeway(expired, 60s, std::chrono::system_clock::now());
  EXPECT_NE(err.Text().find("invalid token: token is expired by 2m"), std::string::npos) << err.Text();
}

TEST_F(DevBackendE2ETest, StopsCleanlyOnSigtermWithARequestHanging) {
  SetFaults({{"agentping", {{"hang", true}}}});
  Client client({tls_});
  std::atomic<bool> done{false};
  std::thread sender([&] {
    Call call{"POST", proc_->Address() + "/_quorvel/agentping", token_, "alice", "{}", 30s};
    auto res = SendCall(core::Context::Background(), client, call);
    EXPECT_FALSE(res.ok() && res->status == 204);
    done = true;
  });
  for (int i = 0; i < 500 && Requests("agentping").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(proc_->Terminate(), 0);
  sender.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace backend

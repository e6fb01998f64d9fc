#include "backend/upload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "common/file_io.h"
#include "logging/bundle.h"
#include "logging/internal/bundle_archive.h"
#include "paths/internal/reset.h"
#include "test_backend.h"

namespace backend {
namespace {

using testio::ReadFile;

std::string Base64Decode(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "<invalid base64>";
  size_t len = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;
  out.resize(len);
  return out;
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tb.StartError()) << tb.StartError().Text();
    std::ofstream(dir.Sub("app.log")) << "a log line\n";
    auto made = logging::internal::CreateArchive({.path = dir.Sub("discover_logs_12-15-2026_13-40-00.tar.gz"),
                                                  .top = "discover_logs_12-15-2026_13-40-00",
                                                  .files = {dir.Sub("app.log")},
                                                  .format = logging::internal::ArchiveFormat::kTarGz});
    ASSERT_TRUE(made.ok()) << made.error().Text();
    archive = made.value();
    ClientOptions opts;
    opts.tls = tb.Tls();
    client = std::make_shared<Client>(opts);
  }
  TestBackend tb;
  TempDir dir;
  std::string archive;
  std::shared_ptr<Client> client;
};

TEST_F(UploadTest, StoresTheArchiveAsALogBundle) {
  core::Error err = UploadLogBundle(core::Context::Background(), "ann", archive, "host1", *client, tb.Address(),
                                    tb.Token());
  ASSERT_FALSE(err) << err.Text();
  auto reqs = tb.Requests("logbundle");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& rec = reqs[0];
  EXPECT_EQ(rec["method"], "POST");
  EXPECT_EQ(rec["path"], "/_quorvel/logbundle");
  EXPECT_EQ(rec["headers"]["X-Quorvel-Discovery-User"], "ann");
  EXPECT_EQ(rec["headers"]["Content-Type"], "application/json");
  auto body = nlohmann::json::parse(rec["body"].get<std::string>());
  EXPECT_EQ(body["name"], "discover_logs_12-15-2026_13-40-00.tar.gz");
  EXPECT_EQ(body["hostname"], "host1");
  EXPECT_EQ(body["type"], "Agent");
  EXPECT_TRUE(body["createTime"].is_null());
  EXPECT_FALSE(body.contains("ID") || body.contains("id"));
  EXPECT_EQ(Base64Decode(body["data"].get<std::string>()), ReadFile(archive));
  EXPECT_TRUE(std::filesystem::exists(archive));  // removing it is the caller's decision
}

TEST_F(UploadTest, SaveUploadsThroughTheUploaderAndRemovesTheArchive) {
  setenv("XDG_CONFIG_HOME", dir.Sub("cfg").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", dir.Sub("sys").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.Sub("data").c_str(), 1);
  paths::internal::ResetForTests();
  logging::SaveOptions opts{.path = dir.Sub("bundle.tar.gz"),
                            .upload = true,
                            .hostname = "host1",
                            .user = "ann",
                            .logDir = dir.Path(),
                            .uploader = NewLogBundleUploader(
                                {.client = client, .backendURL = tb.Address(), .token = tb.Token()})};
  auto saved = logging::Save(core::Context::Background(), opts);
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_EQ(saved.value(), "");
  EXPECT_FALSE(std::filesystem::exists(opts.path));
  ASSERT_EQ(tb.Requests("logbundle").size(), 1u);
}

TEST_F(UploadTest, RefusalEndsAtOnceWithTheBareSentinel) {
  tb.SetFaults({{"logbundle", {{"status", 403}, {"body", "go away"}}}});
  core::Error err = UploadLogBundle(core::Context::Background(), "ann", archive, "host1", *client, tb.Address(),
                                    tb.Token());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "forbidden");
  EXPECT_TRUE(err.Is(core::ErrForbidden()));
  EXPECT_EQ(tb.Requests("logbundle").size(), 1u);
}

// The upload takes the retry policy: a busy backend's Retry-After sets the pause, and an
// answer that cannot improve (200 where 204 is success) is not sent again.
TEST_F(UploadTest, RetriesFollowThePolicy) {
  std::vector<core::Duration> pauses;
  RetryRule rule = PingRetryRule(RetryPolicy{std::chrono::milliseconds(10), std::chrono::milliseconds(10), std::chrono::minutes(1)});
  rule.random = [] { return 0.0; };
  rule.wait = [&pauses](const core::Context& ctx, core::Duration d) {
    pauses.push_back(d);
    return ctx.Err();
  };
  tb.SetFaults({{"logbundle", {{"status", 429}, {"retryAfter", "2"}, {"count", 1}}}});
  core::Error err = UploadLogBundle(core::Context::Background(), "ann", archive, "host1", *client, tb.Address(),
                                    tb.Token(), rule);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(pauses, std::vector<core::Duration>{std::chrono::seconds(2)});
  EXPECT_EQ(tb.Requests("logbundle").size(), 2u);

  tb.SetFaults({{"logbundle", {{"status", 200}, {"body", "ok?"}}}});
  err = UploadLogBundle(core::Context::Background(), "ann", archive, "host1", *client, tb.Address(), tb.Token(), rule);
  EXPECT_EQ(err.Text(), "invalid status code. must be 204, got 200: ok?");
  EXPECT_EQ(tb.Requests("logbundle").size(), 3u);
}

TEST_F(UploadTest, UnreadableArchiveSendsNothing) {
  const std::string missing = dir.Sub("missing.tar.gz");
  core::Error err = UploadLogBundle(core::Context::Background(), "ann", missing, "host1", *client, tb.Address(),
                                    tb.Token());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("unable to open file '" + missing + "': ", 0), 0u) << err.Text();
  EXPECT_TRUE(tb.Requests("logbundle").empty());
}

}  // namespace
}  // namespace backend

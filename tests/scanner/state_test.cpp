#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "scanner/internal/expiring_lru.h"
#include "scanner/internal/profile_scan.h"
#include "scanner/internal/state.h"

namespace scanner {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  ExpiringLRU<std::string>::Now fn() {
    return [this] { return t; };
  }
};

TEST(ExpiringLRUTest, EntriesExpireAtTheirOwnTime) {
  FakeClock clock;
  ExpiringLRU<std::string> lru(1024, clock.fn());
  lru.Set("failed", kIgnoreFailedFor);
  lru.Set("empty", kIgnoreEmptyFor);
  EXPECT_TRUE(lru.Contains("failed"));
  EXPECT_TRUE(lru.Contains("empty"));
  EXPECT_FALSE(lru.Contains("other"));
  clock.t += 24h;
  EXPECT_FALSE(lru.Contains("empty"));
  EXPECT_TRUE(lru.Contains("failed"));
  clock.t += 696h - 1s;
  EXPECT_TRUE(lru.Contains("failed"));
  clock.t += 1s;
  EXPECT_FALSE(lru.Contains("failed"));
  EXPECT_EQ(lru.Size(), 0u);
}

TEST(ExpiringLRUTest, FullCacheEvictsLeastRecentlyUsedTenth) {
  ExpiringLRU<std::string> lru(kIgnoreListCapacity);
  for (int i = 0; i < 1024; ++i) lru.Set("p" + std::to_string(i), 1h);
  // Using the oldest entries makes them recent; the next oldest go first.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(lru.Contains("p" + std::to_string(i)));
  lru.Set("new", 1h);
  EXPECT_EQ(lru.Size(), 1024u - 102u + 1u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(lru.Contains("p" + std::to_string(i))) << i;
  for (int i = 10; i < 112; ++i) EXPECT_FALSE(lru.Contains("p" + std::to_string(i))) << i;
  EXPECT_TRUE(lru.Contains("p112"));
  EXPECT_TRUE(lru.Contains("new"));
}

TEST(ExpiringLRUTest, SafeFromSeveralThreads) {
  ExpiringLRU<std::string> lru(100);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string key = std::to_string((i * 7 + t) % 300);
        lru.Set(key, 1h);
        if (lru.Contains(key)) hits++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(lru.Size(), 100u);
  EXPECT_GT(hits.load(), 0);
}

TEST(ScannerStateTest, ThrottleParsesAndStateStartsEmpty) {
  struct Case {
    const char* throttle;
    core::Duration want;
    bool ok;
  };
  const Case cases[] = {{"50ms", 50ms, true}, {"1m30s", 90s, true}, {"fast", 0ms, false}, {"", 0ms, true},
                        {"0", 0ms, true},     {"-5s", 0ms, false}};
  for (const auto& c : cases) {
    auto throttle = ParseScanThrottle(c.throttle);
    ASSERT_EQ(throttle.ok(), c.ok) << c.throttle;
    if (!c.ok) {
      EXPECT_NE(throttle.error().Text().find(std::string("'") + c.throttle + "'"), std::string::npos)
          << throttle.error().Text();
      continue;
    }
    EXPECT_EQ(*throttle, c.want) << c.throttle;
    ScannerOptions options;
    options.backendURL = "https://backend";
    options.username = "corp\\jane";
    options.tokenFunc = [] { return std::string("tok"); };
    options.hostname = "host";
    options.machineID = "mid";
    options.scanThrottle = *throttle;
    auto s = NewScanState(options);
    EXPECT_EQ(s->scanThrottle, c.want) << c.throttle;
    EXPECT_EQ(s->defaultInterval, 10s);
    EXPECT_EQ(s->baseURL, "https://backend");
    EXPECT_EQ(s->username, "corp\\jane");
    EXPECT_EQ(s->tokenFunc(), "tok");
    EXPECT_TRUE(s->userToAppToInstallPaths.empty());
    EXPECT_TRUE(s->userToAppToMCPServers.empty());
    EXPECT_TRUE(s->userToAppToPlugins.empty());
    EXPECT_TRUE(s->userToAppToSkills.empty());
    EXPECT_TRUE(s->userToProcesses.empty());
    EXPECT_EQ(s->fs, &platform::LocalFileSystem());
    EXPECT_EQ(s->ignoreList, &PackageIgnoreList());
  }
}

TEST(ScannerStateTest, ReportJitterIsFixedWithinRange) {
  core::Duration j = ReportJitter();
  EXPECT_GE(j, 1s);
  EXPECT_LE(j, 60s);
  EXPECT_EQ(j % 1s, 0s);
  EXPECT_EQ(ReportJitter(), j);
}

// With an hour's throttle only the end of the pass context can end a pause: the test
// finishing at all is the proof, for a context that ended before and one that ends during
// the pause.
TEST(ScannerStateTest, PauseEndsWithThePassContext) {
  ScannerOptions options;
  options.scanThrottle = 1h;
  auto s = NewScanState(options);
  ASSERT_EQ(s->scanThrottle, 1h);
  {
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    ProfileScan scan(*s, ctx, {.user = "jane", .profilePath = "/nonexistent"});
    cancel();
    scan.Pause();
  }
  {
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    ProfileScan scan(*s, ctx, {.user = "jane", .profilePath = "/nonexistent"});
    std::atomic<bool> pausing{false};
    std::thread canceller([&pausing, c = cancel] {
      while (!pausing.load()) std::this_thread::yield();
      c();
    });
    pausing = true;
    scan.Pause();
    canceller.join();
  }
}

TEST(ScannerStateTest, TableKeysAreLowerCase) { EXPECT_EQ(TableKey("Corp\\Jane"), "corp\\jane"); }

}  // namespace
}  // namespace scanner

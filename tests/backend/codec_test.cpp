#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backend/codec.h"

namespace backend {
namespace {

using namespace std::chrono;

std::string MustEncode(const auto& v) {
  auto r = Encode(kContentTypeJSON, v);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? r.value() : std::string();
}

Instant At(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t ns = 0, int offset_minutes = 0) {
  sys_seconds local = sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
  return Instant(local - minutes(offset_minutes), ns, minutes(offset_minutes));
}

TEST(CodecTest, AgentWithoutConfiguration) {
  Agent a = NewAgent();
  a.CurrentVersion = "1.2.3";
  a.Hostname = "host1";
  a.Principal = NewPrincipal();
  a.Status = AgentStatusAlive;
  a.Ping = At(2024, 3, 1, 10, 0, 0, 500000000);
  a.Start = At(2024, 3, 1, 9, 0, 0, 0, 60);
  EXPECT_EQ(MustEncode(a),
            R"({"agentConfig":null,"currentVersion":"1.2.3","hostname":"host1","isZUNOReachable":false,)"
            R"("isZUNOTrusted":false,"managedCAState":false,"managedInterfaces":[],"ping":"2024-03-01T10:00:00.5Z",)"
            R"("principal":{"authType":"","tokenID":"","tokenName":"","type":""},"start":"2024-03-01T09:00:00+01:00",)"
            R"("status":"Alive","statusMessage":"","systemProxyManagementState":false})");
}

TEST(CodecTest, SmallRecordsByteExact) {
  AgentDiscoveredApp empty_type;
  AgentDiscoveredApp full;
  full.Name = "code";
  full.PathInstall = "/opt/code";
  full.Plugins = {"a.b"};
  full.Skills = {AgentDiscoveredSkill{"s", "/p/SKILL.md", "", 0}};
  full.MCPServers = {AgentDiscoveredMCP{{"-y", "pkg"}, "npx", {{"b", "2"}, {"A", "1"}}, "srv", "code", "Local", 0}};
  full.Type = AgentDiscoveredAppTypeIDE;
  LogBundle bundle = NewLogBundle();
  bundle.Name = "discover_logs_x.tar.gz";
  bundle.Hostname = "host1";
  bundle.Data = Bytes::From("hello!?");
  AgentDiscovery report = NewAgentDiscovery();
  report.Hostname = "h";
  report.OS = "linux";
  report.Username = "alice";
  report.RunningProcesses = {"ollama"};

  struct Case {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      {"app with empty type", MustEncode(empty_type), R"({"type":""})"},
      {"app with everything",
       MustEncode(full),
       R"({"MCPServers":[{"args":["-y","pkg"],"command":"npx","env":{"A":"1","b":"2"},"name":"srv",)"
       R"("pluginID":"code","type":"Local"}],"name":"code","pathInstall":"/opt/code","plugins":["a.b"],)"
       R"("skills":[{"name":"s","path":"/p/SKILL.md"}],"type":"IDE"})"},
      {"log bundle",
       MustEncode(bundle),
       R"({"createTime":null,"data":"aGVsbG8hPw==","hostname":"host1","name":"discover_logs_x.tar.gz",)"
       R"("type":"Agent","updateTime":null})"},
      {"empty principal", MustEncode(NewPrincipal()), R"({"authType":"","tokenID":"","tokenName":"","type":""})"},
      {"discovery report",
       MustEncode(report),
       R"({"OS":"linux","hostname":"h","principal":{"authType":"","tokenID":"","tokenName":"","type":""},)"
       R"("runningProcesses":["ollama"],"username":"alice"})"},
      {"absent lists", MustEncode(OSProbe{}),
       R"({"aliases":null,"associatedAppName":"","createTime":null,"name":"","paths":null,"propagate":false,)"
       R"("type":"","updateTime":null})"},
      {"list of probes", MustEncode(OSProbesList{}), "null"},
      {"empty list of probes", MustEncode(OSProbesList::MakeEmpty()), "[]"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.got, tc.want) << tc.name;
}

TEST(CodecTest, KeysInAscendingByteOrder) {
  AgentConfig c = NewAgentConfig();
  c.ID = "id";
  c.TunnelProxyHeaders = {{"b", "1"}, {"a", "2"}, {"Z", "3"}, {"_", "4"}, {"\xc3\xa9", "5"}};
  c.TunnelProxyAuth = TunnelProxyAuth{TunnelProxyAuthBasic{"p", "u", 0}, 0};
  const std::string text = MustEncode(c);

  // Walk every object of the output in document order and check its keys.
  const auto doc = nlohmann::ordered_json::parse(text);
  std::vector<const nlohmann::ordered_json*> stack{&doc};
  int objects = 0;
  while (!stack.empty()) {
    const auto* j = stack.back();
    stack.pop_back();
    if (!j->is_object()) continue;
    ++objects;
    std::string prev;
    bool first = true;
    for (const auto& [k, v] : j->items()) {
      if (!first) {
        EXPECT_LT(prev, k) << "in " << j->dump();
      }
      prev = k;
      first = false;
      stack.push_back(&v);
    }
  }
  EXPECT_EQ(objects, 4);  // config, headers, auth, basic
  EXPECT_EQ(text.find(' '), std::string::npos) << "output must be compact";
  EXPECT_LT(text.find("\"DNSMonitorPolicy\""), text.find("\"ID\""));
  EXPECT_LT(text.find("\"ID\""), text.find("\"attendedUpgrades\""));
  // Omitted when empty, even when present and empty.
  EXPECT_EQ(text.find("scanRunningProcesses"), std::string::npos);
  EXPECT_EQ(text.find("namespace"), std::string::npos);
  EXPECT_NE(text.find(R"("subject":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("driverPortRanges":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("tunnelProxyAuth":{"basic":{"password":"p","username":"u"}})"), std::string::npos);
  EXPECT_EQ(text.find("ModelVersion"), std::string::npos);
  EXPECT_EQ(text.find("ZHash"), std::string::npos);
}

TEST(CodecTest, Instants) {
  struct Case {
    const char* name;
    Instant t;
    const char* want;
  } cases[] = {
      {"zero", Instant(), "null"},
      {"whole seconds UTC", At(2024, 3, 1, 10, 0, 0), R"("2024-03-01T10:00:00Z")"},
      {"nanoseconds", At(2024, 3, 1, 10, 0, 0, 123456789), R"("2024-03-01T10:00:00.123456789Z")"},
      {"trailing zeros dropped", At(2024, 3, 1, 10, 0, 0, 120000000), R"("2024-03-01T10:00:00.12Z")"},
      {"positive offset", At(2024, 12, 31, 23, 59, 59, 1000, 330), R"("2024-12-31T23:59:59.000001+05:30")"},
      {"negative offset", At(2024, 1, 1, 0, 0, 0, 0, -480), R"("2024-01-01T00:00:00-08:00")"},
      {"before 1970", At(1969, 7, 20, 20, 17, 40, 5), R"("1969-07-20T20:17:40.000000005Z")"},
      {"unix epoch", Instant(Instant::TimePoint{}), R"("1970-01-01T00:00:00Z")"},
      {"first year", At(0, 1, 1, 0, 0, 0), R"("0000-01-01T00:00:00Z")"},
      {"last year", At(9999, 12, 31, 23, 59, 59, 999999999), R"("9999-12-31T23:59:59.999999999Z")"},
      {"year 1", At(1, 1, 1, 0, 0, 0), R"("0001-01-01T00:00:00Z")"},
  };
  for (const auto& tc : cases) {
    LogBundle b;
    b.CreateTime = tc.t;
    const std::string text = MustEncode(b);
    EXPECT_NE(text.find(std::string("\"createTime\":") + tc.want), std::string::npos) << tc.name << ": " << text;
    // And back.
    LogBundle back;
    ASSERT_FALSE(Decode(kContentTypeJSON, text, &back)) << tc.name;
    EXPECT_EQ(back.CreateTime, tc.t) << tc.name;
  }
}

TEST(CodecTest, Base64Bytes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"}, {"f", R"("Zg==")"}, {"fo", R"("Zm8=")"}, {"foo", R"("Zm9v")"},
      {std::string("\xff\xfe\x00\x01", 4), R"("//4AAQ==")"},
  };
  for (const auto& tc : cases) {
    LogBundle b;
    b.Data = Bytes::From(tc.in);
    const std::string text = MustEncode(b);
    EXPECT_NE(text.find(std::string("\"data\":") + tc.want), std::string::npos) << text;
    LogBundle back;
    ASSERT_FALSE(Decode(kContentTypeJSON, text, &back));
    EXPECT_EQ(back.Data, b.Data) << tc.want;
  }
}

TEST(CodecTest, EncodeFailures) {
  const Agent* none = nullptr;
  auto r = Encode(kContentTypeJSON, none);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "encode received a nil object");

  LogBundle b;
  b.CreateTime = At(10000, 1, 1, 0, 0, 0);
  for (const char* ct : {"application/json", "text/plain", ""}) {
    r = Encode(ct, b);
    ASSERT_FALSE(r.ok()) << ct;
    EXPECT_EQ(r.error().Text(), "unable to encode application/json: year outside of range [0,9999]") << ct;
  }
}

TEST(CodecTest, AnyOtherContentTypeIsJSON) {
  auto r = Encode("text/plain", NewPrincipal());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), MustEncode(NewPrincipal()));
}

TEST(CodecTest, InvalidUTF8IsReplacedNotFatal) {
  AgentDiscoveredSkill s{"bad\xff", "/p", "", 0};
  EXPECT_EQ(MustEncode(s), "{\"name\":\"bad\xef\xbf\xbd\",\"path\":\"/p\"}");
}

TEST(CodecTest, DecodeMatchesKeysExactly) {
  OSProbe p;
  ASSERT_FALSE(Decode(kContentTypeJSON,
                      R"({"name":"n","Paths":["ignored"],"aliases":["a"],"unknown":{"x":[1,2]},"type":"App"})", &p));
  EXPECT_EQ(p.Name, "n");
  EXPECT_TRUE(p.Paths.IsNull()) << "a key differing in case is not matched";
  EXPECT_EQ(p.Aliases, List<std::string>({"a"}));
  EXPECT_EQ(p.Type, "App");
}

TEST(CodecTest, DecodeRoundTripsRecords) {
  AgentConfig c = NewAgentConfig();
  c.ID = "x";
  c.CreateTime = At(2023, 5, 6, 7, 8, 9, 10, 120);
  c.Priority = -3;
  c.Subject = {{"a", "b"}, {}};
  c.TunnelProxyHeaders = {{"K", "V"}};
  c.TunnelProxyAuth = TunnelProxyAuth{TunnelProxyAuthBasic{"p", "u", 0}, 0};
  c.DriverPortRanges = {DriverPortRange{2, 1, 0}};
  c.ScanInstalledApps = {AgentDiscoveredApp{}};
  c.ScanInstalledApps[0].Name = "n";
  c.ScanRunningProcesses.SetNull();  // omitted, so it stays absent after decoding
  const std::string text = MustEncode(c);
  AgentConfig back;
  ASSERT_FALSE(Decode(kContentTypeJSON, text, &back));
  back.ModelVersion = c.ModelVersion;
  EXPECT_EQ(back, c) << text;
}

TEST(CodecTest, DecodeIntoUntypedValueAndContainers) {
  nlohmann::json any;
  ASSERT_FALSE(Decode(kContentTypeJSON, R"({"b":[1,"x",null],"a":{"c":true}})", &any));
  EXPECT_TRUE(any.is_object());
  EXPECT_EQ(any["a"]["c"], true);

  List<AgentDiscoveredSkill> skills;
  ASSERT_FALSE(Decode(kContentTypeJSON, R"([{"name":"a","path":"p"},{"name":"b","path":"q","repo":"r"}])", &skills));
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[1].Repo, "r");

  MapOf<AgentDiscoveredMCP> servers;
  ASSERT_FALSE(Decode(kContentTypeJSON, R"({"s1":{"command":"npx","args":["-y"]},"s2":{}})", &servers));
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers["s1"].Command, "npx");
}

TEST(CodecTest, DecodeFailures) {
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"malformed", R"({"name":)"},
      {"trailing data", R"({"name":"a"} {})"},
      {"number for text", R"({"name":5})"},
      {"text for list", R"({"paths":"a"})"},
      {"float for boolean", R"({"propagate":1.5})"},
      {"bad time", R"({"createTime":"yesterday"})"},
      {"invalid UTF-8", "{\"name\":\"\xff\"}"},
      {"deep nesting", std::string(10000, '[') + std::string(10000, ']')},
      {"empty", ""},
  };
  for (const auto& tc : cases) {
    OSProbe p;
    core::Error err = Decode("text/plain", tc.in, &p);
    ASSERT_TRUE(err) << tc.name;
    EXPECT_TRUE(err.Text().starts_with("unable to decode application/json: ")) << tc.name << ": " << err.Text();
  }
}

TEST(CodecTest, SafeFromManyThreads) {
  AgentConfig c = NewAgentConfig();
  c.TunnelProxyHeaders = {{"a", "b"}};
  const std::string want = MustEncode(c);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto r = Encode(kContentTypeJSON, c);
        AgentConfig back = NewAgentConfig();
        if (!r.ok() || r.value() != want || Decode(kContentTypeJSON, r.value(), &back) ||
            back.TunnelProxyHeaders != c.TunnelProxyHeaders) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace backend

namespace backend {
namespace {

TEST(RFC3339Test, ParseAcceptsAndRejects) {
  struct Case {
    const char* in;
    bool ok;
    const char* formatted;  // when ok
  } cases[] = {
      {"2024-01-02T03:04:05Z", true, "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.5Z", true, "2024-01-02T03:04:05.5Z"},
      {"2024-01-02T03:04:05.123456789123Z", true, "2024-01-02T03:04:05.123456789Z"},
      {"2024-01-02T03:04:05+00:00", true, "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05-03:30", true, "2024-01-02T03:04:05-03:30"},
      {"2024-02-29T00:00:00Z", true, "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", false, ""},
      {"2024-01-02 03:04:05Z", false, ""},
      {"2024-01-02T03:04:05", false, ""},
      {"2024-01-02T24:00:00Z", false, ""},
      {"2024-01-02T03:04:05.Z", false, ""},
      {"2024-01-02T03:04:05+0100", false, ""},
      {"2024-01-02T03:04:05Zjunk", false, ""},
      {"", false, ""},
  };
  for (const auto& tc : cases) {
    auto t = ParseRFC3339(tc.in);
    ASSERT_EQ(t.ok(), tc.ok) << tc.in;
    if (!tc.ok) {
      EXPECT_NE(t.error().Text().find(tc.in), std::string::npos) << t.error().Text();
      continue;
    }
    auto text = FormatRFC3339(t.value());
    ASSERT_TRUE(text.ok()) << tc.in;
    EXPECT_EQ(text.value(), tc.formatted) << tc.in;
  }
}

}  // namespace
}  // namespace backend

#include "identity/token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "core/strings.h"

namespace identity {
namespace {

using json = nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

const system_clock::time_point kNow{seconds(1'800'000'000)};
const int64_t kNowS = 1'800'000'000;

std::string B64(std::string_view data) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : data) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(a[(acc >> (bits -= 6)) & 63]);
  }
  if (bits) out.push_back(a[(acc << (6 - bits)) & 63]);
  return out;
}

std::string Jwt(const json& claims) {
  return B64(R"({"alg":"HS256","typ":"JWT"})") + "." + B64(claims.dump()) + "." + B64("not-a-real-signature");
}

json Base() { return {{"iss", "https://api.example"}, {"identity", {"@source:type=agent"}}}; }

TEST(TokenTest, TimeClaimsWithLeeway) {
  struct Case {
    const char* name;
    json claims;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"no time claims", json::object(), ""},
      {"exp 30s ago", {{"exp", kNowS - 30}}, ""},
      {"exp 59s ago", {{"exp", kNowS - 59}}, ""},
      {"exp 60s ago", {{"exp", kNowS - 60}}, "invalid token: token is expired by 1m0s"},
      {"exp 61s ago", {{"exp", kNowS - 61}}, "invalid token: token is expired by 1m1s"},
      {"exp a day ago", {{"exp", kNowS - 86400}}, "invalid token: token is expired by 24h0m0s"},
      {"exp as fraction", {{"exp", double(kNowS - 61) + 0.5}}, "invalid token: token is expired by 1m1s"},
      {"iat 30s ahead", {{"iat", kNowS + 30}}, ""},
      {"iat 60s ahead", {{"iat", kNowS + 60}}, ""},
      {"iat 61s ahead", {{"iat", kNowS + 61}}, "invalid token: token used before issued"},
      {"nbf 30s ahead", {{"nbf", kNowS + 30}}, ""},
      {"nbf 61s ahead", {{"nbf", kNowS + 61}}, "invalid token: token is not valid yet"},
      {"expired and not yet valid: last check wins",
       {{"exp", kNowS - 120}, {"nbf", kNowS + 120}},
       "invalid token: token is not valid yet"},
      {"exp is text", {{"exp", "tomorrow"}}, "unable to parse the token with raw jwt lib: json: cannot unmarshal string into field \"exp\" of type NumericDate"},
      {"exp far out of range", {{"exp", 1e300}}, "unable to parse the token with raw jwt lib: json: numeric date \"exp\" out of range"},
  };
  for (const Case& c : cases) {
    core::Error err = ValidateTokenWithLeeway(Jwt(c.claims), seconds(60), kNow);
    EXPECT_EQ(err.Text(), c.want) << c.name;
  }
}

TEST(TokenTest, ExpiryIsMeasuredInWholeSecondsFromExp) {
  // Sub-second parts of the current time do not show in the message.
  core::Error err = ValidateTokenWithLeeway(Jwt({{"exp", kNowS - 61}}), seconds(60), kNow + std::chrono::milliseconds(900));
  EXPECT_EQ(err.Text(), "invalid token: token is expired by 1m1s");
}

TEST(TokenTest, ParseErrors) {
  const std::string header = B64(R"({"alg":"HS256"})");
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", "unable to parse unverified jwt: token contains an invalid number of segments"},
      {"two segments", header + "." + B64(Base().dump()),
       "unable to parse unverified jwt: token contains an invalid number of segments"},
      {"four segments", Jwt(Base()) + ".x", "unable to parse unverified jwt: token contains an invalid number of segments"},
      {"empty payload", header + "..sig", "unable to parse unverified jwt: token is malformed: could not JSON decode claim"},
      {"payload not base64url", header + ".ab+c.sig",
       "unable to parse unverified jwt: token is malformed: could not base64 decode claim: illegal base64 data at input byte 2"},
      {"header not JSON", B64("{alg") + "." + B64(Base().dump()) + ".sig",
       "unable to parse unverified jwt: token is malformed: could not JSON decode header"},
      {"payload a list", header + "." + B64("[1,2]") + ".sig",
       "unable to parse unverified jwt: token is malformed: could not JSON decode claim: not a JSON object"},
      {"identity not a list", Jwt({{"identity", "@source:type=agent"}}),
       "unable to parse unverified jwt: json: cannot unmarshal string into field \"identity\" of type []string"},
      {"identity entry a number", Jwt({{"identity", {1}}}),
       "unable to parse unverified jwt: json: cannot unmarshal number into field \"identity\" of type string"},
      {"refresh a string", Jwt({{"identity", {"@source:type=a"}}, {"refresh", "yes"}}),
       "unable to parse unverified jwt: json: cannot unmarshal string into field \"refresh\" of type bool"},
      {"aud an object", Jwt({{"identity", {"@source:type=a"}}, {"aud", json::object()}}),
       "unable to parse unverified jwt: json: cannot unmarshal object into field \"aud\" of type []string"},
      {"no source type", Jwt({{"identity", {"@source:name=x", "@org=acme"}}}),
       "invalid token: missing @source:type in identity claims"},
  };
  for (const Case& c : cases) {
    auto t = ParseUnverified(c.text);
    ASSERT_FALSE(t.ok()) << c.name;
    EXPECT_EQ(t.error().Text().substr(0, c.want.size()), c.want) << c.name << ": " << t.error().Text();
  }
}

TEST(TokenTest, ClaimsAreDecodedAndIdentityClaimsApplied) {
  json claims = {
      {"iss", "https://api.example/"},
      {"sub", "agent-7"},
      {"aud", "zuno"},
      {"exp", kNowS + 3600},
      {"jti", "id-1"},
      {"refresh", true},
      {"opaque", {{"k", "v"}}},
      {"restrictions", {{"namespace", "/root/acme/team"}, {"perms", {"a"}}}},
      {"source", {{"type", "from-record"}, {"name", "rec"}}},
      {"identity",
       {"@source:type=first", "@source:type=agent", "@source:namespace=/root/acme", "@oauthapp:id=app1",
        "@oauthapp:namespace=/ns", "@oauthapp:name=App", "@oauthclient:clientid=cid", "@oauthclient:namespace=/c",
        "@custom=left-alone"}},
  };
  auto t = ParseUnverified(Jwt(claims));
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(t->Registered.Issuer, "https://api.example/");
  EXPECT_EQ(t->Registered.Subject, "agent-7");
  EXPECT_EQ(t->Registered.Audience, std::vector<std::string>{"zuno"});
  EXPECT_EQ(t->Registered.ExpiresAt, kNowS + 3600);
  EXPECT_FALSE(t->Registered.NotBefore.has_value());
  EXPECT_EQ(t->Registered.ID, "id-1");
  EXPECT_TRUE(t->Refresh);
  EXPECT_EQ(t->Opaque.at("k"), "v");
  ASSERT_TRUE(t->Restrictions.has_value());
  EXPECT_EQ(t->Restrictions->Permissions, std::vector<std::string>{"a"});
  EXPECT_EQ(t->Source.Type, "agent");  // the later identity claim wins over the earlier and the record
  EXPECT_EQ(t->Source.Name, "rec");
  EXPECT_EQ(t->Source.Namespace, "/root/acme");
  EXPECT_EQ(t->OAuthApplication.ID, "app1");
  EXPECT_EQ(t->OAuthApplication.Namespace, "/ns");
  EXPECT_EQ(t->OAuthApplication.Name, "App");
  EXPECT_EQ(t->OAuthClient.ClientID, "cid");
  EXPECT_EQ(t->OAuthClient.Namespace, "/c");
  EXPECT_EQ(t->Identity.back(), "@custom=left-alone");
}

TEST(TokenTest, SourceRecordAloneGivesTheType) {
  auto t = ParseUnverified(Jwt({{"source", {{"type", "agent"}}}}));
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(t->Source.Type, "agent");
}

TEST(TokenTest, SignatureIsNotChecked) {
  std::string token = Jwt(Base());
  token.back() = token.back() == 'A' ? 'B' : 'A';
  EXPECT_TRUE(ParseUnverified(token).ok());
}

TEST(TokenTest, PrincipalAndOrg) {
  struct Case {
    const char* name;
    json claims;
    std::string principal, org;
  };
  const Case cases[] = {
      {"user first", {{"identity", {"@source:type=a", "@usertoken:name=alice", "@apptoken:name=bot"}}}, "alice", ""},
      {"app first", {{"identity", {"@source:type=a", "@apptoken:name=bot", "@usertoken:name=alice"}}}, "bot", ""},
      {"none", {{"identity", {"@source:type=a"}}}, "", ""},
      {"org from restrictions",
       {{"identity", {"@source:type=a", "@org=claim"}}, {"restrictions", {{"namespace", "/root/acme/team"}}}},
       "",
       "acme"},
      {"short namespace falls back to the claim",
       {{"identity", {"@source:type=a", "@org=acme"}}, {"restrictions", {{"namespace", "/root"}}}},
       "",
       "acme"},
      {"two-part namespace gives nothing by itself", {{"identity", {"@source:type=a"}}, {"restrictions", {{"namespace", "/a/b"}}}}, "", ""},
      {"first org claim", {{"identity", {"@source:type=a", "@org=", "@org=late"}}}, "", ""},
  };
  for (const Case& c : cases) {
    auto t = ParseUnverified(Jwt(c.claims));
    ASSERT_TRUE(t.ok()) << c.name << ": " << t.error().Text();
    EXPECT_EQ(Principal(t.value()), c.principal) << c.name;
    EXPECT_EQ(Org(t.value()), c.org) << c.name;
  }
}

TEST(TokenTest, ReadFromFileTrimsLogsAndNeverLogsTheText) {
  TempDir dir;
  json claims = Base();
  claims["exp"] = kNowS + 600;
  claims["identity"].push_back("@usertoken:name=alice");
  const std::string token = Jwt(claims);
  std::ofstream(dir.Sub("tavenrick.token")) << "  " << token << "\r\n";
  LogCapture logs;
  auto got = ReadTokenFromPath(dir.Sub("tavenrick.token"), kNow);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->text, token);
  EXPECT_EQ(got->token.Registered.Issuer, "https://api.example");
  EXPECT_EQ(logs.Count({"Token verified", "principal=alice", "iss=https://api.example"}), 1) << logs.Text();
  EXPECT_EQ(logs.Count({"Token claims", "@usertoken:name=alice"}), 1) << logs.Text();
  for (const std::string& part : core::Split(token, ".")) {
    EXPECT_EQ(logs.Text().find(part), std::string::npos) << "token text in the log";
  }
}

TEST(TokenTest, ReadFromFileFailures) {
  TempDir dir;
  json expired = Base();
  expired["exp"] = kNowS - 61;
  std::ofstream(dir.Sub("expired")) << Jwt(expired) << "\n";
  std::ofstream(dir.Sub("empty")) << "\n";
  std::filesystem::create_directory(dir.Sub("folder"));
  struct Case {
    const char* name;
    std::string file, want;
  };
  const Case cases[] = {
      {"missing", "nope", "unable to read token: "},
      {"folder", "folder", "unable to read token: "},
      {"empty", "empty", "unable to parse token: unable to parse unverified jwt: token contains an invalid number of segments"},
      {"expired", "expired", "invalid token: token is expired by 1m1s"},
  };
  for (const Case& c : cases) {
    auto got = ReadTokenFromPath(dir.Sub(c.file), kNow);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Text().substr(0, c.want.size()), c.want) << c.name << ": " << got.error().Text();
  }
}

}  // namespace
}  // namespace identity

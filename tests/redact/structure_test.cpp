// Layer 1: the structures a text is read by, each beside its near misses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redact/redact.h"

namespace core {
namespace {

struct TextCase {
  std::string in;
  std::string want;
};

TEST(StructureTest, YAMLBlockScalars) {
  const TextCase cases[] = {
      {"db:\n  password: >-\n    Yb1ockPw\n    second\n  host: db.internal\n",
       "db:\n  password: >-\n    <redacted>\n    <redacted>\n  host: db.internal\n"},
      {"token: |\n  Ab1\n\n  Cd2\nnext: 1", "token: |\n  <redacted>\n\n  <redacted>\nnext: 1"},
      {"description: |\n  a long text\n  more\nname: x", "description: |\n  a long text\n  more\nname: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << c.in;
}

TEST(StructureTest, JSONStringEscapesAreDecodedFirst) {
  const TextCase cases[] = {
      {R"("args":"{\"apiKey\":\"Js0nK3y\",\"count\":5}")", R"("args":"{\"apiKey\":\"<redacted>\",\"count\":5}")"},
      {R"(node s.js --config {\"token\":\"Esc4p3d\"})", R"(node s.js --config {\"token\":\"<redacted>\"})"},
      {R"("text":"password:\n  Nl1ne\nother")", R"("text":"password:\n  <redacted>\nother")"},
      {R"({\"name\":\"demo\",\"port\":8080})", R"({\"name\":\"demo\",\"port\":8080})"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << c.in;
}

TEST(StructureTest, ContinuedLinesAreOneCommand) {
  const TextCase cases[] = {
      {"docker login -u bob \\\n  -p C0nt1 registry", "docker login -u bob \\\n  -p <redacted> registry"},
      {"mysql -u root `\r\n  -pC0nt2 db", "mysql -u root `\r\n  -p<redacted> db"},
      {"psexec \\\\host -u admin ^\n  -p C0nt3 cmd", "psexec \\\\host -u admin ^\n  -p <redacted> cmd"},
      {"echo a \\\n  -p 8080", "echo a \\\n  -p 8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << c.in;
}

TEST(StructureTest, PowerShellCalls) {
  const TextCase cases[] = {
      {R"([Environment]::SetEnvironmentVariable("OPENAI_API_KEY","PsV4lue","User"))",
       R"([Environment]::SetEnvironmentVariable("OPENAI_API_KEY","<redacted>","User"))"},
      {R"([System.Environment]::SetEnvironmentVariable('X', 'Zq8vR2mK7pW4nT9bY3cF', 'Machine'))",
       R"([System.Environment]::SetEnvironmentVariable('X', '<redacted>', 'Machine'))"},
      {R"($c = New-Object System.Net.NetworkCredential("bob", "NcPw1"))",
       R"($c = New-Object System.Net.NetworkCredential("bob", "<redacted>"))"},
      {R"(ConvertTo-SecureString "SsPw1" -AsPlainText -Force)", R"(ConvertTo-SecureString "<redacted>" -AsPlainText -Force)"},
      {R"($env:GITHUB_TOKEN = "EnvPw1")", R"($env:GITHUB_TOKEN = "<redacted>")"},
      {R"([Environment]::SetEnvironmentVariable("PATH","C:\tools","User"))",
       R"([Environment]::SetEnvironmentVariable("PATH","C:\tools","User"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << c.in;
}

TEST(StructureTest, CLITables) {
  const TextCase cases[] = {
      {"-----------------------------------------\n"
       "|             GetSessionToken           |\n"
       "+---------------------------------------+\n"
       "||              Credentials            ||\n"
       "|+-------------------+-----------------+|\n"
       "||  AccessKeyId      |  ASIAY34FZKBOKMUTVV7A  ||\n"
       "||  Expiration       |  2026-12-18T10:00:00Z  ||\n"
       "||  SecretAccessKey  |  tAbLeSeCrEt1  ||\n"
       "||  SessionToken     |  Fwo1tAbLe  ||\n",
       "-----------------------------------------\n"
       "|             GetSessionToken           |\n"
       "+---------------------------------------+\n"
       "||              Credentials            ||\n"
       "|+-------------------+-----------------+|\n"
       "||  AccessKeyId      |  <redacted>  ||\n"
       "||  Expiration       |  2026-12-18T10:00:00Z  ||\n"
       "||  SecretAccessKey  |  <redacted>  ||\n"
       "||  SessionToken     |  <redacted>  ||\n"},
      {"|  Name  |  Password  |  Port  |\n|  db    |  T4bPw     |  5432  |\n",
       "|  Name  |  Password  |  Port  |\n|  db    |  <redacted>     |  5432  |\n"},
      {"| Name | Status |\n| web | running |\n", "| Name | Status |\n| web | running |\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << c.in;
}

TEST(StructureTest, WideSpacesAndNextLineBearer) {
  const TextCase cases[] = {
      {"app --token\xC2\xA0Nbsp1 --x", "app --token\xC2\xA0<redacted> --x"},
      {"app --password\xE3\x80\x80Wide1", "app --password\xE3\x80\x80<redacted>"},
      {"Authorization: Bearer\n    BeArErNeXt1", "Authorization: <redacted>\n    <redacted>"},
      {"curl -H \"X-Trace: 1\" --oauth2-bearer\n  Oa2Next", "curl -H \"X-Trace: 1\" --oauth2-bearer\n  <redacted>"},
      {"send a Bearer\nheader", "send a Bearer\nheader"},
      {"app --name\xC2\xA0" "demo", "app --name\xC2\xA0" "demo"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace core

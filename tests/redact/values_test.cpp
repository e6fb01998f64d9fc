// Layer 3: values that look like secrets where secrets sit, beside the values a report
// keeps.
#include "redact/internal/values.h"

#include <gtest/gtest.h>

#include <string>

#include "redact/redact.h"

namespace redact::internal {
namespace {

TEST(LooksLikeSecretTest, ScoresTokensAndKeepsWhatAReportNeeds) {
  const struct {
    std::string value;
    bool secret;
  } cases[] = {
      // made-up secrets without a provider's prefix
      {"Zq8vR2mK7pW4nT9bY3cF", true},
      {"a9F3kQ2mX7pL4vR8tY1wB6nC", true},
      {"k3j5h2xkqzm9p7w4r8t6", true},
      {"AbC123dEf456GhI789jKl012", true},
      {"wJalrXUtnFEMI/K7MDENG/bPxRfiCY1Q2W3E4R", true},
      {"dGhpcyBpcyBhIG1hZGUtdXAga2V5IQ==", true},
      // hex ids and digests, UUIDs
      {"3f786850e387550fdab836ed7e6dc881de23001b", false},
      {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
      {"sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
      {"sha512-Zq8vR2mK7pW4nT9bY3cFZq8vR2mK7pW4nT9bY3cF==", false},
      {"123e4567-e89b-12d3-a456-426614174000", false},
      // versions, paths, hosts, dotted names
      {"1.2.3-beta.4+build.5678", false},
      {"v20.11.1", false},
      {"/usr/lib/node_modules/@scope/server/dist/index.js", false},
      {"C:\\Users\\jane\\AppData\\Roaming\\Code\\User", false},
      {"api.eu-west-1.amazonaws.com", false},
      {"com.example.MyExtensionName", false},
      {"workbench.action.terminal.focus", false},
      // images, placeholders, booleans, numbers, words
      {"iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAA", false},
      {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg", false},
      {"${input:github_token}", false},
      {"${GITHUB_PERSONAL_ACCESS_TOKEN}", false},
      {"%GITHUB_PERSONAL_ACCESS_TOKEN%", false},
      {"$env:GITHUB_PERSONAL_ACCESS_TOKEN", false},
      {"true", false},
      {"12345678901234567890", false},
      {"MyServiceName2024Production", false},
      {"modelcontextprotocol-server-filesystem", false},
      {"GITHUB_PERSONAL_ACCESS_TOKEN", false},
      {"MY_SERVICE_V2_PRODUCTION", false},
      {"short1A", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeSecret(c.value), c.secret) << c.value;
}

TEST(IsKeptValueTest, WhatStaysUnderASecretName) {
  const struct {
    std::string value;
    bool kept;
  } cases[] = {
      {"true", true}, {"False", true}, {"null", true}, {"", true}, {"${input:token}", true},
      {"${API_KEY}", true}, {"%API_KEY%", true}, {"$env:API_KEY", true}, {"$API_KEY", true},
      {"<your-token-here>", true}, {"****", true}, {"./certs/server.key", true}, {"/run/secrets/db", true},
      {"~/.aws/credentials", true}, {"server.key", true}, {"arn:aws:secretsmanager:eu-west-1:1:secret:x", true},
      {"https://login.example.com/token", true}, {"Bearer ${input:token}", true}, {"42", true},
      // secrets
      {"hunter2", false}, {"1234", false}, {"s3cr3t/with/slash", false}, {"Bearer abc", false},
      {"p@ss word", false}, {"/p@ss#word", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKeptValue(c.value), c.kept) << c.value;
}

TEST(LooksLikeSecretTest, WhereSecretsSit) {
  const struct {
    std::string in, want;
  } cases[] = {
      // flag values, assignments, keys, query values, quoted words
      {"app --seed Zq8vR2mK7pW4nT9bY3cF --port 80", "app --seed <redacted> --port 80"},
      {"app --license=a9F3kQ2mX7pL4vR8tY1wB6nC", "app --license=<redacted>"},
      {"docker run -e DB_DSN=k3j5h2xkqzm9p7w4r8t6 -e MODE=production img",
       "docker run -e DB_DSN=<redacted> -e MODE=production img"},
      {"{\"x-custom\": \"AbC123dEf456GhI789jKl012\", \"region\": \"eu-west-1\"}",
       "{\"x-custom\": \"<redacted>\", \"region\": \"eu-west-1\"}"},
      {"https://h.test/cb?code=AbC123dEf456GhI789jKl012&lang=en", "https://h.test/cb?code=<redacted>&lang=en"},
      {"tool \"Zq8vR2mK7pW4nT9bY3cF\" 'plain words'", "tool \"<redacted>\" 'plain words'"},
      // near misses
      {"git checkout 3f786850e387550fdab836ed7e6dc881de23001b", "git checkout 3f786850e387550fdab836ed7e6dc881de23001b"},
      {"docker run --platform linux/amd64 img@sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "docker run --platform linux/amd64 img@sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"app --id 123e4567-e89b-12d3-a456-426614174000 --version 1.2.3-beta.4",
       "app --id 123e4567-e89b-12d3-a456-426614174000 --version 1.2.3-beta.4"},
      {"\"icon\": \"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8\"",
       "\"icon\": \"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8\""},
      {"app --name MyServiceName2024Production --config /etc/app/config.yaml",
       "app --name MyServiceName2024Production --config /etc/app/config.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::RedactText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace redact::internal

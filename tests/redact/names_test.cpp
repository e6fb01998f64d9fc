// Layer 4: secret names as whole words, each class beside its near misses.
#include "redact/internal/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redact/redact.h"

namespace redact::internal {
namespace {

TEST(NameWordsTest, SplitsEverySpelling) {
  const struct {
    const char* name;
    std::vector<std::string> words;
  } cases[] = {
      {"api_key", {"api", "key"}},
      {"apiKey", {"api", "key"}},
      {"X-Api-Key", {"x", "api", "key"}},
      {"APIKey", {"api", "key"}},
      {"API_KEY", {"api", "key"}},
      {"--db-PASSWORD", {"db", "password"}},
      {"oauth2Token", {"oauth", "2", "token"}},
      {"ПАРОЛЬ", {"пароль"}},
      {"CONTRASEÑA", {"contraseña"}},
      {"mot_de_passe", {"mot", "de", "passe"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(NameWords(c.name), c.words) << c.name;
}

TEST(SecretNamesTest, WholeWordsWithTheirNearMisses) {
  const struct {
    const char* name;
    bool secret;
  } cases[] = {
      // spellings of one name
      {"api_key", true}, {"apiKey", true}, {"X-Api-Key", true}, {"API-KEY", true}, {"apikey", true},
      {"client_secret", true}, {"clientSecret", true}, {"passwd", true}, {"pwd", true}, {"DB_PWD", true},
      {"Authorization", true}, {"Proxy-Authorization", true}, {"Cookie", true}, {"X-Auth-Token", true},
      {"AccountKey", true}, {"SharedAccessKey", true}, {"session_id", true}, {"keyStorePassword", true},
      {"-storepass", true}, {"wifi-sec.psk", true},
      // other languages
      {"пароль", true}, {"Пароль", true}, {"Passwort", true}, {"Kennwort", true}, {"mot_de_passe", true},
      {"motDePasse", true}, {"contraseña", true}, {"CONTRASEÑA", true}, {"senha", true}, {"wachtwoord", true},
      {"hasło", true}, {"lösenord", true}, {"密码", true}, {"数据库密码", true}, {"パスワード", true},
      {"비밀번호", true}, {"şifre", true},
      // near misses: a secret word inside another word
      {"keyboard", false}, {"--keyboard-layout", false}, {"passthrough", false}, {"bypass", false},
      {"compass", false}, {"monkey", false}, {"author", false}, {"tokenizer", false}, {"pattern", false},
      {"signal", false}, {"passenger", false}, {"keyring", false}, {"turnkey", false},
      // near misses: names that talk about a secret
      {"max_tokens", false}, {"prompt_tokens", false}, {"--max-tokens", false}, {"token_endpoint", false},
      {"authorization_endpoint", false}, {"token_url", false}, {"SSH_AUTH_SOCK", false},
      {"GOOGLE_APPLICATION_CREDENTIALS_FILE", false}, {"--secret-arn", false}, {"secret-name", false},
      {"--private-key-file", false}, {"TOKEN_PATH", false}, {"token_type", false}, {"auth_method", false},
      {"--password-store", false}, {"credential.helper", false}, {"secretRef", false}, {"key_id", false},
      {"public_key", false}, {"sort_key", false}, {"primaryKey", false}, {"token_ttl", false},
      {"expires_in", false}, {"--auth-required", false}, {"passwordless", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;
  // The public face gives the same answer.
  EXPECT_TRUE(core::IsSecretName("X-Api-Key"));
  EXPECT_FALSE(core::IsSecretName("token_endpoint"));
}

TEST(SecretNamesTest, FreeTextWordsAreStrongerNames) {
  for (const char* w : {"password", "Passwort", "пароль", "api-key", "secret", "token", "mot-de-passe"}) {
    EXPECT_TRUE(IsSecretWord(w)) << w;
  }
  for (const char* w : {"pass", "key", "--password", "/etc/password", "tokens", "password.txt:", "keyboard"}) {
    EXPECT_FALSE(IsSecretWord(w)) << w;
  }
}

TEST(SecretNamesTest, NamesInTextTakeTheirValues) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"пароль=Tr0ub4dor", "пароль=<redacted>"},
      {"Passwort: geheim123", "Passwort: <redacted>"},
      {"mot_de_passe=s3cret", "mot_de_passe=<redacted>"},
      {"contraseña = clave1", "contraseña = <redacted>"},
      {"密码：hunter2", "密码：<redacted>"},
      {"パスワード=abc123", "パスワード=<redacted>"},
      {"\"apiKey\": \"k-12\"", "\"apiKey\": \"<redacted>\""},
      // near misses keep their values
      {"--max-tokens 4096 --keyboard us", "--max-tokens 4096 --keyboard us"},
      {"\"prompt_tokens\": 812, \"completion_tokens\": 90", "\"prompt_tokens\": 812, \"completion_tokens\": 90"},
      {"token_endpoint: https://login.example.com/oauth2/token",
       "token_endpoint: https://login.example.com/oauth2/token"},
      {"\"authorization_endpoint\": \"https://idp.example.com/authorize\"",
       "\"authorization_endpoint\": \"https://idp.example.com/authorize\""},
      {"SSH_AUTH_SOCK=/tmp/ssh-XXXX/agent.123", "SSH_AUTH_SOCK=/tmp/ssh-XXXX/agent.123"},
      {"GOOGLE_APPLICATION_CREDENTIALS=/home/u/.config/gcloud/sa.json",
       "GOOGLE_APPLICATION_CREDENTIALS=/home/u/.config/gcloud/sa.json"},
      {"app --tls-key ./certs/server.key --secret-arn arn:aws:secretsmanager:eu-west-1:123456789012:secret:db",
       "app --tls-key ./certs/server.key --secret-arn arn:aws:secretsmanager:eu-west-1:123456789012:secret:db"},
      {"{\"password\": true, \"token\": null}", "{\"password\": true, \"token\": null}"},
      {"\"apiKey\": \"${input:apiKey}\", \"token\": \"%GH_TOKEN%\", \"secret\": \"$env:SECRET\"",
       "\"apiKey\": \"${input:apiKey}\", \"token\": \"%GH_TOKEN%\", \"secret\": \"$env:SECRET\""},
      {"electron --password-store=basic --enable-features=x", "electron --password-store=basic --enable-features=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::RedactText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace redact::internal

// A corpus of made-up credentials in the shapes real tools write them, and of benign
// lines that look like them: no secret may leak, and at most one benign line in a
// hundred may change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redact/redact.h"

namespace core {
namespace {

struct Planted {
  std::string line;
  std::string secret;  // must not survive
};

std::vector<Planted> SecretLines() {
  return {
      // provider formats in any context
      {"export GH=ghp_Pl4nt0GitHubT0kenAbCdEfGhIjKlMnOp12", "ghp_Pl4nt0GitHubT0kenAbCdEfGhIjKlMnOp12"},
      {"OPENAI_API_KEY=sk-proj-Pl4ntOpenAi0123456789AbCdEfGh", "sk-proj-Pl4ntOpenAi0123456789AbCdEfGh"},
      {"anthropic: sk-ant-api03-Pl4ntAnthr0p1cKeyAbCdEfGhIjKl-Zz", "sk-ant-api03-Pl4ntAnthr0p1cKeyAbCdEfGhIjKl-Zz"},
      {"token glpat-Pl4ntGitLab0123456789", "glpat-Pl4ntGitLab0123456789"},
      {"npm_Pl4ntNpmT0ken0123456789abcdefghijklmn in .npmrc", "npm_Pl4ntNpmT0ken0123456789abcdefghijklmn"},
      {"hf=hf_Pl4ntHuggingFaceT0ken0123456789abcd", "hf_Pl4ntHuggingFaceT0ken0123456789abcd"},
      {"aws_access_key_id = AKIAPL4NTAWSKEY00001", "AKIAPL4NTAWSKEY00001"},
      {"x-goog-api-key: AIzaSyPl4ntG00gleKeyAbCdEfGhIjKlMnOpQr", "AIzaSyPl4ntG00gleKeyAbCdEfGhIjKlMnOpQr"},
      {"SLACK=xoxb-5551234567-5557654321-Pl4ntSlackT0ken", "xoxb-5551234567-5557654321-Pl4ntSlackT0ken"},
      {"stripe sk_live_Pl4ntStr1peKeyAbCdEf12", "sk_live_Pl4ntStr1peKeyAbCdEf12"},
      {"VAULT_TOKEN=hvs.CAESIPl4ntVaultT0kenAbCdEfGh", "hvs.CAESIPl4ntVaultT0kenAbCdEfGh"},
      {"bot 123456789:AAPl4ntTelegramBotT0kenAbCdEfGhIjKl", "123456789:AAPl4ntTelegramBotT0kenAbCdEfGhIjKl"},
      {"AGE-SECRET-KEY-1QYZ0FQRPKZJVGXKQJZ8L5Z9XQDMRXZQ3RFNJUH2S7WJ5H0Y4QJ9S5KHG8M",
       "1QYZ0FQRPKZJVGXKQJZ8L5Z9XQDMRXZQ3RFNJUH2S7WJ5H0Y4QJ9S5KHG8M"},
      {"id=42ghp_Pl4nt1GluedT0kenAbCdEfGhIjKlMnOp123", "ghp_Pl4nt1GluedT0kenAbCdEfGhIjKlMnOp123"},
      {"sentry sntryu_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "sntryu_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"NEW_RELIC_API_KEY=NRAK-PL4NTNEWRELIC0123456789AB", "NRAK-PL4NTNEWRELIC0123456789AB"},
      {"dop_v1_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"https://hooks.slack.com/services/T000/B000/Pl4ntWebhookPath", "Pl4ntWebhookPath"},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbDRudCJ9.Pl4ntJwtSignatureAbCdEfGhIjKlMn", "Pl4ntJwtSignature"},
      // tool flags
      {"docker login -u bob -p Pl4ntDockerPw registry.example", "Pl4ntDockerPw"},
      {"sqlcmd -S db -U sa -P Pl4ntSqlcmd", "Pl4ntSqlcmd"},
      {"ssh-keygen -N Pl4ntPassphrase -f k", "Pl4ntPassphrase"},
      {"7z x -pPl4nt7zip a.7z", "Pl4nt7zip"},
      {"psexec \\\\h -u a -p Pl4ntPsexec cmd", "Pl4ntPsexec"},
      {"ldapsearch -H ldaps://dc -w Pl4ntLdap -b dc=x", "Pl4ntLdap"},
      {"smbclient //srv/s -U bob%Pl4ntSmb", "Pl4ntSmb"},
      {"schtasks /create /tn t /ru u /rp Pl4ntSchtasks", "Pl4ntSchtasks"},
      {"net use \\\\srv\\share Pl4ntNetUse /user:bob", "Pl4ntNetUse"},
      {"npm config set //registry.example/:_authToken Pl4ntNpmAuth", "Pl4ntNpmAuth"},
      {"gh secret set X --body Pl4ntGhBody", "Pl4ntGhBody"},
      {"mysql -uroot -pPl4ntMysql db", "Pl4ntMysql"},
      {"curl -u admin:Pl4ntCurl https://h", "Pl4ntCurl"},
      {"wget --password Pl4ntWget https://h", "Pl4ntWget"},
      {"git -c http.extraHeader=\"Authorization: Basic Pl4ntGitHeader\" fetch", "Pl4ntGitHeader"},
      {"setx API_TOKEN Pl4ntSetx", "Pl4ntSetx"},
      // structure
      {"|  SecretAccessKey  |  Pl4ntTableSecret  |", "Pl4ntTableSecret"},
      {"password: >-\n  Pl4ntYamlBlock\nnext: 1", "Pl4ntYamlBlock"},
      {R"(--config {\"apiKey\":\"Pl4ntMinJson\"})", "Pl4ntMinJson"},
      {R"([Environment]::SetEnvironmentVariable("GITHUB_TOKEN","Pl4ntPsEnv","User"))", "Pl4ntPsEnv"},
      {"app --token\xC2\xA0Pl4ntNbsp", "Pl4ntNbsp"},
      {"Authorization: Bearer\n  Pl4ntBearerNext", "Pl4ntBearerNext"},
      {"docker run \\\n  -e API_KEY=Pl4ntContinued img", "Pl4ntContinued"},
      {"postgresql://admin:Pl4ntDbUrl@db:5432/app", "Pl4ntDbUrl"},
      {"Server=db;User Id=sa;Password=Pl4nt Conn;", "Pl4nt Conn"},
      // names in other languages
      {"пароль=Pl4ntRu", "Pl4ntRu"},
      {"Passwort: Pl4ntDe", "Pl4ntDe"},
      {"mot_de_passe=Pl4ntFr", "Pl4ntFr"},
      {"contraseña: Pl4ntEs", "Pl4ntEs"},
      {"密码=Pl4ntZh", "Pl4ntZh"},
      {"パスワード: Pl4ntJa", "Pl4ntJa"},
      // values that look like secrets where secrets sit
      {"app --seed Zq8vR2mK7pW4nT9bY3cFPl4nt", "Zq8vR2mK7pW4nT9bY3cFPl4nt"},
      {"docker run -e CUSTOM=a9F3kQ2mX7pL4vR8tY1wB6nCPl4nt img", "a9F3kQ2mX7pL4vR8tY1wB6nCPl4nt"},
  };
}

std::vector<std::string> BenignLines() {
  return {
      "  PID USER      %CPU %MEM COMMAND",
      " 1234 jane       0.3  1.2 /usr/lib/firefox/firefox -contentproc -childID 7 -isForBrowser -prefsLen 31342",
      " 2211 jane       1.0  2.1 /usr/share/code/code --type=renderer --enable-crash-reporter=abc,no_channel",
      " 3100 jane       0.0  0.4 node /home/jane/.npm/_npx/1a2b3c/node_modules/.bin/mcp-server-filesystem /home/jane",
      " 3120 jane       0.1  0.9 npx -y @modelcontextprotocol/server-github",
      " 3301 root       0.0  0.1 /usr/sbin/sshd -D -o AuthorizedKeysCommand=/usr/bin/sss_ssh_authorizedkeys",
      " 3302 root       0.0  0.1 /lib/systemd/systemd-journald",
      " 3400 jane       2.2  3.0 /opt/google/chrome/chrome --type=gpu-process --password-store=basic",
      " 3401 jane       0.0  0.2 /usr/bin/gnome-keyring-daemon --start --components=secrets",
      " 3402 jane       0.0  0.1 /usr/bin/ssh-agent -D -a /run/user/1000/keyring/.ssh",
      " 3500 jane       4.0  6.1 ollama serve --max-tokens 4096 --ctx-size 8192",
      " 3501 jane       0.2  0.3 python -m vllm.entrypoints.openai.api_server --model meta/llama-3-8b --port 8000",
      " 3502 jane       0.0  0.1 docker run -e LOG_LEVEL=debug -e NODE_ENV=production -p 8080:80 ghcr.io/acme/api:1.4.2",
      " 3503 jane       0.0  0.1 docker run --platform linux/amd64 redis@sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      " 3504 jane       0.0  0.1 ldapsearch -x -H ldaps://dc.corp.example -b dc=corp,dc=example",
      " 3505 jane       0.0  0.1 ssh -p 2222 -N -L 8080:localhost:80 jane@bastion.corp.example",
      " 3506 jane       0.0  0.1 git -c core.autocrlf=false fetch origin main",
      " 3507 jane       0.0  0.1 kubectl get pods -n kube-system -o wide",
      " 3508 jane       0.0  0.1 /usr/bin/python3 /usr/bin/networkd-dispatcher --run-startup-triggers",
      " 3509 jane       0.0  0.1 /usr/libexec/gsd-keyboard",
      " 3510 jane       0.0  0.1 /usr/libexec/ibus-engine-simple --keyboard us",
      " 3511 jane       0.0  0.1 code --extensions-dir /home/jane/.vscode/extensions --locale en-US",
      " 3512 jane       0.0  0.1 mcp-remote https://mcp.example.com/sse --transport sse-only",
      " 3513 jane       0.0  0.1 uvx mcp-server-fetch --user-agent ModelContextProtocol/1.0",
      " 3514 jane       0.0  0.1 java -Xmx2g -Dfile.encoding=UTF-8 -jar /opt/app/app-2.3.1.jar",
      " 3515 jane       0.0  0.1 /usr/bin/dbus-daemon --session --address=systemd: --nofork --nopidfile",
      " 3516 jane       0.0  0.1 /usr/lib/xorg/Xorg vt2 -displayfd 3 -auth /run/user/1000/gdm/Xauthority",
      " 3517 jane       0.0  0.1 tmux new-session -s work",
      " 3518 jane       0.0  0.1 sleep 3600",
      " 3519 jane       0.0  0.1 bash -c cd /home/jane/project && make -j4 all",
      "SSH_AUTH_SOCK=/run/user/1000/keyring/ssh",
      "GOOGLE_APPLICATION_CREDENTIALS=/home/jane/.config/gcloud/application_default_credentials.json",
      "AWS_SHARED_CREDENTIALS_FILE=/home/jane/.aws/credentials",
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=/home/jane",
      "LANG=en_US.UTF-8",
      "KUBECONFIG=/home/jane/.kube/config",
      "PWD=/home/jane/project",
      "NODE_OPTIONS=--max-old-space-size=4096",
      "XDG_SESSION_TYPE=wayland",
      "{\"max_tokens\": 1024, \"temperature\": 0.2, \"model\": \"claude-sonnet-4-5\"}",
      "{\"usage\": {\"prompt_tokens\": 812, \"completion_tokens\": 90, \"total_tokens\": 902}}",
      "{\"token_endpoint\": \"https://login.example.com/oauth2/v2.0/token\"}",
      "{\"authorization_endpoint\": \"https://login.example.com/oauth2/v2.0/authorize\"}",
      "{\"jwks_uri\": \"https://login.example.com/discovery/v2.0/keys\", \"issuer\": \"https://login.example.com\"}",
      "{\"password\": true, \"username\": \"jane\"}",
      "{\"env\": {\"GITHUB_TOKEN\": \"${input:github_token}\"}}",
      "{\"env\": {\"API_KEY\": \"${env:API_KEY}\", \"BASE_URL\": \"https://api.example.com\"}}",
      "{\"command\": \"npx\", \"args\": [\"-y\", \"@modelcontextprotocol/server-filesystem\", \"/home/jane\"]}",
      "{\"type\": \"stdio\", \"command\": \"uvx\", \"args\": [\"mcp-server-git\", \"--repository\", \".\"]}",
      "{\"id\": \"123e4567-e89b-12d3-a456-426614174000\", \"version\": \"1.2.3\"}",
      "{\"integrity\": \"sha512-Zq8vR2mK7pW4nT9bY3cFZq8vR2mK7pW4nT9bY3cF\", \"resolved\": \"https://registry.npmjs.org/x/-/x-1.0.0.tgz\"}",
      "{\"commit\": \"3f786850e387550fdab836ed7e6dc881de23001b\", \"branch\": \"main\"}",
      "{\"icon\": \"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8\"}",
      "{\"publisher\": \"ms-python\", \"name\": \"python\", \"version\": \"2024.2.1\"}",
      "{\"secretRef\": \"db-credentials\", \"keyRef\": \"password\"}",
      "\"editor.fontFamily\": \"Fira Code\", \"editor.tabSize\": 2",
      "\"workbench.colorTheme\": \"Default Dark Modern\"",
      "\"terminal.integrated.shell.linux\": \"/bin/bash\"",
      "auth_method: oauth",
      "token_type: Bearer",
      "expires_in: 3600",
      "session_timeout: 30m",
      "key_id: 0a1b2c3d",
      "public_key: ssh-ed25519",
      "sort_key: created_at",
      "secret_name: prod/db/credentials",
      "secret-arn: arn:aws:secretsmanager:eu-west-1:123456789012:secret:prod-db-AbCdEf",
      "tls_key_file: /etc/ssl/private/server.key",
      "password_file: /run/secrets/db_password",
      "credential_helper: osxkeychain",
      "mcpServers:",
      "  filesystem:",
      "    command: npx",
      "    args: [\"-y\", \"@modelcontextprotocol/server-filesystem\"]",
      "extensions:",
      "  developer:",
      "    enabled: true",
      "    type: builtin",
      "[mcp_servers.github]",
      "command = \"docker\"",
      "args = [\"run\", \"-i\", \"--rm\", \"ghcr.io/github/github-mcp-server\"]",
      "2026-12-18T08:00:01Z INFO starting discovery version=1.4.2 commit=3f78685",
      "2026-12-18T08:00:02Z DEBUG read file path=/home/jane/.claude.json size=18231",
      "2026-12-18T08:00:03Z WARN Unable to read config: permission denied",
      "2026-12-18T08:00:04Z INFO sent report id=123e4567-e89b-12d3-a456-426614174000 bytes=48213",
      "GET https://api.example.com/v1/models?limit=20&page=2 200 OK",
      "POST https://api.example.com/v1/messages 200 in 812ms",
      "Accept: application/json",
      "User-Agent: tavenrick-discovery/1.4.2",
      "Content-Length: 48213",
      "|  Name        |  Status   |  Port  |",
      "|  web         |  running  |  8080  |",
      "|  Expiration  |  2026-12-18T10:00:00Z  |",
      "    ProxyEnable    REG_DWORD    0x1",
      "    ProxyServer    REG_SZ    proxy.corp.example:8080",
      "    AutoConfigURL    REG_SZ    http://wpad.corp.example/proxy.pac",
      "net use Z: \\\\srv\\share /persistent:yes",
      "setx JAVA_HOME \"C:\\Program Files\\Java\\jdk-21\"",
      "[Environment]::SetEnvironmentVariable(\"PATH\", \"C:\\tools;C:\\bin\", \"User\")",
      "npm config set registry https://registry.npmjs.org/",
      "git config --global user.name \"Jane Doe\"",
      "The API expects Bearer authentication; send a Bearer header",
      "Your password must be at least 12 characters long.",
      "Enter the token shown in the console to continue.",
      "Run `gh auth login` to authenticate with GitHub.",
      "keyboard-layout: us",
      "passthrough: true",
      "MyServiceName2024Production",
      "com.microsoft.vscode.cpptools-1.22.11-linux-x64",
  };
}

TEST(CorpusTest, NoPlantedSecretLeaks) {
  size_t leaks = 0;
  for (const Planted& p : SecretLines()) {
    const std::string out = RedactText(p.line);
    if (out.find(p.secret) != std::string::npos) {
      ++leaks;
      ADD_FAILURE() << "leaks: " << p.line << " -> " << out;
    }
  }
  EXPECT_EQ(leaks, 0u);
}

TEST(CorpusTest, AtMostOneBenignLineInAHundredChanges) {
  const std::vector<std::string> lines = BenignLines();
  ASSERT_GE(lines.size(), 100u);
  size_t changed = 0;
  for (const std::string& line : lines) {
    const std::string out = RedactText(line);
    if (out != line) {
      ++changed;
      std::cerr << "changed: " << line << " -> " << out << "\n";
    }
  }
  EXPECT_LE(changed * 100, lines.size()) << changed << " of " << lines.size() << " benign lines changed";
}

}  // namespace
}  // namespace core

#include "redact/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

// Made-up values in the shapes of real credentials.
const std::string kGitHub = "ghp_" + std::string("A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8");
const std::string kFineGrained = "github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGH";
const std::string kOpenAI = "sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z";
const std::string kAnthropic = "sk-ant-api03-Zx9Yw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe";
const std::string kSlack = "xoxb-1234567890-0987654321-AbCdEfGhIjKlMnOp";
const std::string kAWS = "AKIAIOSFODNN7EXAMPLE";
const std::string kGoogle = "AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q";
const std::string kJWT =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

struct TextCase {
  std::string in;
  std::string want;
};

TEST(RedactTest, TextRules) {
  const TextCase cases[] = {
      // Flags whose name marks a secret, both forms.
      {"app --token abc123 --port 8080", "app --token <redacted> --port 8080"},
      {"app --api-key=abc123 --verbose", "app --api-key=<redacted> --verbose"},
      {"app -Password hunter2", "app -Password <redacted>"},
      {"app --client-secret 's p a c e' --x", "app --client-secret '<redacted>' --x"},
      {"app --db-password=\"two words\" --x", "app --db-password=\"<redacted>\" --x"},
      {"app --session-id s1 --cookie-jar /tmp/c", "app --session-id <redacted> --cookie-jar /tmp/c"},
      // The next long flag is not a value; anything else is.
      {"app --token --verbose", "app --token --verbose"},
      {"sh -c 'app --token abc'", "sh -c 'app --token <redacted>'"},
      {"app --token -x", "app --token <redacted>"},
      // Container environment: the values of secret names and the values that look
      // like secrets; the others keep theirs.
      {"docker run -e GITHUB_PERSONAL_ACCESS_TOKEN=" + kGitHub + " -e LOG_LEVEL=debug img",
       "docker run -e GITHUB_PERSONAL_ACCESS_TOKEN=<redacted> -e LOG_LEVEL=debug img"},
      {"docker run --env=REGION=eu-west-1 --env PATH_ONLY -e X=Zq8vR2mK7pW4nT9bY3cF img",
       "docker run --env=REGION=eu-west-1 --env PATH_ONLY -e X=<redacted> img"},
      {"docker run -e HOME img", "docker run -e HOME img"},
      // Headers: every value, the name stays.
      {"mcp-remote https://h/mcp --header \"Authorization: Bearer abc.def\"",
       "mcp-remote https://h/mcp --header \"Authorization: <redacted>\""},
      {"curl -H 'X-Tenant: acme' https://h", "curl -H 'X-Tenant: <redacted>' https://h"},
      {"curl --header=X-Api-Key:k1 https://h", "curl --header=X-Api-Key:<redacted> https://h"},
      {"curl -H Authorization: Basic dXNlcjpwYXNz https://h", "curl -H Authorization: <redacted> <redacted> https://h"},
      // Bare assignments with a secret-marking name; others stay.
      {"env OPENAI_API_KEY=abc PATH=/usr/bin node", "env OPENAI_API_KEY=<redacted> PATH=/usr/bin node"},
      {"helm --set db.password=abc --set=auth.token=t --set replicas=2",
       "helm --set db.password=<redacted> --set=auth.token=<redacted> --set replicas=2"},
      {"export SECRET=\"a b c\"", "export SECRET=\"<redacted>\""},
      // URLs anywhere.
      {"postgresql://admin:S3cr3t@db.internal:5432/app", "postgresql://admin:<redacted>@db.internal:5432/app"},
      {"https_proxy=http://user:p@ss@proxy:3128", "https_proxy=http://user:<redacted>@proxy:3128"},
      {"see https://api.example.com/v1?api_key=abc&page=2#top",
       "see https://api.example.com/v1?api_key=<redacted>&page=2#top"},
      {"https://h/x?X-Amz-Signature=ff00&X-Amz-Credential=c&a=1",
       "https://h/x?X-Amz-Signature=<redacted>&X-Amz-Credential=<redacted>&a=1"},
      {"https://user@host/path https://host:8443/", "https://user@host/path https://host:8443/"},
      // Credential formats anywhere, whatever the context.
      {"found " + kGitHub + ".", "found <redacted>."},
      {"token is " + kGitHub, "token is <redacted>"},
      {"password hunter2 token: t0k", "password <redacted> token: <redacted>"},
      {"x:" + kFineGrained, "x:<redacted>"},
      {"k=" + kOpenAI + "," + kAnthropic, "k=<redacted>,<redacted>"},
      {"slack " + kSlack, "slack <redacted>"},
      {"id " + kAWS + " ASIAABCDEFGHIJKLMNOP", "id <redacted> <redacted>"},
      {"key " + kGoogle, "key <redacted>"},
      {"jwt:" + kJWT + " end", "jwt:<redacted> end"},
      {"Authorization: Bearer abc.def-ghi", "Authorization: <redacted> <redacted>"},
      {"{\"h\":\"bearer xyz\"}", "{\"h\":\"bearer <redacted>\"}"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIB\nAAKCAQ==\n-----END RSA PRIVATE KEY-----\nafter",
       "-----BEGIN RSA PRIVATE KEY-----<redacted>-----END RSA PRIVATE KEY-----\nafter"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk", "-----BEGIN OPENSSH PRIVATE KEY-----<redacted>"},
      // Free-text settings: a secret word followed by its value.
      {"org.gnome.system.proxy.http authentication-password 'pw1'\norg.gnome.system.proxy.http port 8080",
       "org.gnome.system.proxy.http authentication-password '<redacted>'\norg.gnome.system.proxy.http port 8080"},
      {"password: hunter2", "password: <redacted>"},
      // Near misses that stay as they are.
      {"app --port 8080 --verbose -y --name demo", "app --port 8080 --verbose -y --name demo"},
      {"ghp_short ghp_" + std::string(29, 'a'), "ghp_short ghp_" + std::string(29, 'a')},
      {"task-manager-for-everything-and-more", "task-manager-for-everything-and-more"},
      {"desk-0123456789012345678901", "desk-0123456789012345678901"},
      {"xoxo-hello AKIA1234 AIzaShort", "xoxo-hello AKIA1234 AIzaShort"},
      {"eyJhbGciOiJIUzI1NiJ9 eyJa.notjwt.x eyJa.eyJb", "eyJhbGciOiJIUzI1NiJ9 eyJa.notjwt.x eyJa.eyJb"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
      {"/usr/bin/gnome-keyring-daemon --start --components=secrets",
       "/usr/bin/gnome-keyring-daemon --start --components=secrets"},
      {"ssh://git@github.com/acme/repo.git", "ssh://git@github.com/acme/repo.git"},
      {"node cli.js --Client-Secret s --password=p -k",
       "node cli.js --Client-Secret <redacted> --password=<redacted> -k"},
      {"node cli.js --keyfile", "node cli.js --keyfile"},
      {"node  a \t b", "node  a \t b"},
      {"", ""},
      // Secret words count as whole words of a name only.
      {"app --keyboard-layout us --author bob --monkey banana",
       "app --keyboard-layout us --author bob --monkey banana"},
      {"PWD=/home/u KEYBOARD=us", "PWD=/home/u KEYBOARD=us"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << "input: " << c.in;
}

// The shapes real tools and command lines give credentials, each class with near
// misses that keep their value.
TEST(RedactTest, ShapesRealToolsUse) {
  const TextCase cases[] = {
      // Windows command lines: read by CommandLineToArgvW's rules, only the value goes.
      {R"("C:\Program Files\nodejs\node.exe" "C:\Users\u\AppData\Roaming\npm\npx-cli.js" "--api-key" "Wk3y1")",
       R"("C:\Program Files\nodejs\node.exe" "C:\Users\u\AppData\Roaming\npm\npx-cli.js" "--api-key" "<redacted>")"},
      {R"(cmd /c npx ^"--api-key^" ^"Wk3y2^" ^"--port^" ^"1^")",
       R"(cmd /c npx ^"--api-key^" ^"<redacted>^" ^"--port^" ^"1^")"},
      {R"(node.exe server.js "--api-key=Wk3y3" --port 1)", R"(node.exe server.js "--api-key=<redacted>" --port 1)"},
      {R"(C:\app.exe --token "a\"b c" --x)", R"(C:\app.exe --token "<redacted>" --x)"},
      {R"(C:\app.exe --name "it's" --token 'q1)", R"(C:\app.exe --name "it's" --token <redacted>)"},
      {R"("C:\Program Files\app.exe" "--port" "8080" "--name" "demo")",
       R"("C:\Program Files\app.exe" "--port" "8080" "--name" "demo")"},
      // Shell words: quotes and escapes, and a command line inside an argument.
      {R"(node srv.js --api-key 'two words' --x)", R"(node srv.js --api-key '<redacted>' --x)"},
      {R"(node srv.js --api-key=two\ words --x)", R"(node srv.js --api-key=<redacted> --x)"},
      {R"(bash -c "node srv.js --token 'tk 1' --x")", R"(bash -c "node srv.js --token '<redacted>' --x")"},
      {"don't pass --token tk2 here", "don't pass --token <redacted> here"},

      // A secret-marking name, then "=", ":", "=>" or ":=", with blanks and quotes.
      {R"(npx -y brave-search --config {"braveApiKey":"BSAk1","count":5})",
       R"(npx -y brave-search --config {"braveApiKey":"<redacted>","count":5})"},
      {R"(mcp-remote https://h --headers {"X-Api-Key":"hk1","X-Region":"eu"})",
       R"(mcp-remote https://h --headers {"X-Api-Key":"<redacted>","X-Region":"eu"})"},
      {R"({"env": {"SLACK_TOKEN": "st\"1", "LOG": "debug"}})",
       R"({"env": {"SLACK_TOKEN": "<redacted>", "LOG": "debug"}})"},
      {"api_key = \"tk3\"\nAPI_KEY = tk4\npassword : pw5\nsecret => 'sc6'\ntoken := tk7",
       "api_key = \"<redacted>\"\nAPI_KEY = <redacted>\npassword : <redacted>\nsecret => '<redacted>'\n"
       "token := <redacted>"},
      {"password = pw8", "password = <redacted>"},
      {"$env:GITHUB_TOKEN='gt1'; node s.js", "$env:GITHUB_TOKEN='<redacted>'; node s.js"},
      {R"(set "TOKEN=st2" && node s.js)", R"(set "TOKEN=<redacted>" && node s.js)"},
      {R"(sh -c "API_KEY=ak1 node server.js")", R"(sh -c "API_KEY=<redacted> node server.js")"},
      {"grant_type=client_credentials&client_secret=cs1&scope=read",
       "grant_type=client_credentials&client_secret=<redacted>&scope=read"},
      {"    ProxyPassword    REG_SZ    Rp4ss word\n    ProxyServer    REG_SZ    proxy:8080\n"
       "    ProxyEnable    REG_DWORD    0x1",
       "    ProxyPassword    REG_SZ    <redacted>\n    ProxyServer    REG_SZ    proxy:8080\n"
       "    ProxyEnable    REG_DWORD    0x1"},
      {R"({"name":"demo","port":8080,"auth":{"type":"oauth"}})", R"({"name":"demo","port":8080,"auth":{"type":"oauth"}})"},
      {"level = debug\nauthor: bob\ntime 12:30:00", "level = debug\nauthor: bob\ntime 12:30:00"},

      // A value on the next, indented line.
      {"node server.js --api-key\n    nk1 --port 1", "node server.js --api-key\n    <redacted> --port 1"},
      {"CommandLine : node.exe server.js --api-key\n              nk2",
       "CommandLine : node.exe server.js --api-key\n              <redacted>"},
      {"Password    : abcdefghij\n              klmnop\nName        : x",
       "Password    : <redacted>\n              <redacted>\nName        : x"},
      {"token:\n  tk9\nnext: 1", "token:\n  <redacted>\nnext: 1"},
      {"Name        : x\n              y", "Name        : x\n              y"},
      {"auth:\n  type: oauth\n  scope: read", "auth:\n  type: oauth\n  scope: read"},
      {"    1 root  app --auth-required\n    2 root  kthreadd\n   10 root  app --token\n  999 root  x",
       "    1 root  app --auth-required\n    2 root  kthreadd\n   10 root  app --token\n  999 root  x"},

      // Connection strings.
      {"Server=db;Database=app;User ID=sa;Password=my pass;Encrypt=true",
       "Server=db;Database=app;User ID=sa;Password=<redacted>;Encrypt=true"},
      {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=AbC+/dEf==;EndpointSuffix=core.windows.net",
       "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=<redacted>;EndpointSuffix=core.windows.net"},
      {"Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=SaK1=",
       "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=<redacted>"},
      {"Driver={ODBC};Server=h;Uid=sa;Pwd=pw1;", "Driver={ODBC};Server=h;Uid=sa;Pwd=<redacted>;"},
      {"jdbc:sqlserver://h:1433;databaseName=app;user=sa;password=jp1;",
       "jdbc:sqlserver://h:1433;databaseName=app;user=sa;password=<redacted>;"},
      {"Server=db;Database=app;Trusted_Connection=True;", "Server=db;Database=app;Trusted_Connection=True;"},

      // More secret names and the flags of tools that take a secret.
      {"app --pass pw1 --passphrase pp1 --pat pt1 --creds cr1 --proxyPass px1",
       "app --pass <redacted> --passphrase <redacted> --pat <redacted> --creds <redacted> --proxyPass <redacted>"},
      {"https://acct.blob.core.windows.net/c/b?sv=2022-11-02&sig=AbC%2Bd&se=2030",
       "https://acct.blob.core.windows.net/c/b?sv=2022-11-02&sig=<redacted>&se=2030"},
      {R"(net use \\srv\share /user:bob /pass:np1)", R"(net use \\srv\share /user:bob /pass:<redacted>)"},
      {"mysql -u root -pMyp4ss -h db app", "mysql -u root -p<redacted> -h db app"},
      {"sshpass -p sp1 ssh host", "sshpass -p <redacted> ssh host"},
      {"/usr/bin/redis-cli -h h -a rp1 ping", "/usr/bin/redis-cli -h h -a <redacted> ping"},
      {"curl -u alice:cp1 https://h && curl --user bob:cp2 -ucarol:cp3 https://h",
       "curl -u alice:<redacted> https://h && curl --user bob:<redacted> -ucarol:<redacted> https://h"},
      {"docker run -u 1000:1000 -p 8080:80 img; mysql -p db; ssh -p 22 host; compass --bypass x --signal TERM",
       "docker run -u 1000:1000 -p 8080:80 img; mysql -p db; ssh -p 22 host; compass --bypass x --signal TERM"},

      // URLs.
      {"https://app.test/cb#access_token=ft1&state=x", "https://app.test/cb#access_token=<redacted>&state=x"},
      {"https://ab12cd34ef56ab78cd90ef12@github.com/acme/repo.git",
       "https://<redacted>@github.com/acme/repo.git"},
      {"https://user:pa/ss#w@host.test/x", "https://user:<redacted>@host.test/x"},
      {"https://u:pw@host.test/p/@scope/pkg", "https://u:<redacted>@host.test/p/@scope/pkg"},
      {"Proxy Server(s) :  proxyuser:pp1@proxy.corp:8080", "Proxy Server(s) :  proxyuser:<redacted>@proxy.corp:8080"},
      {"https://hooks.slack.com/services/T0000/B0000/XXXXXXXX end",
       "https://hooks.slack.com/services/<redacted> end"},
      {"https://discord.com/api/webhooks/123/abcDEF", "https://discord.com/api/webhooks/<redacted>"},
      {"https://acme.webhook.office.com/webhookb2/a-b@c/IncomingWebhook/x/y",
       "https://acme.webhook.office.com/webhookb2/<redacted>"},
      {"https://outlook.office.com/webhook/a-b@c/IncomingWebhook/x/y", "https://outlook.office.com/webhook/<redacted>"},
      {"https://host:8080/a@b git@github.com:acme/repo.git mailto:bob@example.com https://hooks.slack.com/",
       "https://host:8080/a@b git@github.com:acme/repo.git mailto:bob@example.com https://hooks.slack.com/"},

      // Provider formats, under names that mark nothing.
      {"a=glpat-AbCdEf1234567890GhIj b=gldt-AbCdEf1234567890GhIj c=glrt-AbCdEf1234567890GhIj",
       "a=<redacted> b=<redacted> c=<redacted>"},
      {"hf_AbCdEfGhIjKlMnOpQrStUvWxYz01234567 api_org_AbCdEfGhIjKlMnOpQrStUvWxYz01234567",
       "<redacted> <redacted>"},
      {"npm_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789 pypi-AgEIcHlwaS5vcmcCJDAwMDAwMDAw",
       "<redacted> <redacted>"},
      {"sk_live_AbCdEfGhIjKlMnOpQrStUv12 rk_test_AbCdEfGhIjKlMnOpQrStUv12 whsec_AbCdEfGhIjKlMnOpQrStUvWx+/12",
       "<redacted> <redacted> <redacted>"},
      {"xapp-1-A0123456789-1234567890123-abcdef0123 xoxe-1-My0xLTEyMzQ1Njc4OTAxMjM0",
       "<redacted> <redacted>"},
      {"SK0123456789abcdef0123456789abcdef SG.AbCdEfGhIjKlMnOpQrStUv.AbCdEfGhIjKlMnOpQrStUvWxYz0123456789AbCdEfG",
       "<redacted> <redacted>"},
      {"dop_v1_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef ATATT3xFfGF0AbCdEfGhIjKlMnOpQr=12",
       "<redacted> <redacted>"},
      {"lin_api_AbCdEfGhIjKlMnOpQrStUvWxYz ntn_AbCdEfGhIjKlMnOpQrStUvWxYz pplx-AbCdEfGhIjKlMnOpQrStUvWxYz",
       "<redacted> <redacted> <redacted>"},
      {"gsk_AbCdEfGhIjKlMnOpQrStUvWxYz xai-AbCdEfGhIjKlMnOpQrStUvWxYz dckr_pat_AbCdEfGhIjKlMnOpQrStUv-x",
       "<redacted> <redacted> <redacted>"},
      {"hvs.CAESIAbCdEfGhIjKlMnOpQrStUv glsa_AbCdEfGhIjKlMnOpQrStUvWxYz012345_0a1b2c3d",
       "<redacted> <redacted>"},
      {"sntrys_eyJpYXQiOjE2ODQ1MDAwMDAuMCwidXJsIjoiaHR0cHM6Ly9zZW50cnkuaW8ifQ== "
       "sntryu_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       "<redacted> <redacted>"},
      {"PMAK-0123456789abcdef01234567-0123456789abcdef0123456789abcdef01 dapi0123456789abcdef0123456789abcdef",
       "<redacted> <redacted>"},
      {"ya29.a0AfH6SMBx0123456789abcdefghij GOCSPX-AbCdEfGhIjKlMnOpQrStUvWxYz 1//0gAbCdEfGhIjKlMnOpQrStUvWx",
       "<redacted> <redacted> <redacted>"},
      {"secret=Xy18Q~AbCdEfGhIjKlMnOpQrStUvWxYz0123456 id ABIAABCDEFGHIJKLMNOP ACCAABCDEFGHIJKLMNOP "
       "A3TXABCDEFGHIJKLMNOP ABSKQmVkcm9ja0FQSUtleS1hYmNk",
       "secret=<redacted> id <redacted> <redacted> <redacted> <redacted>"},
      {"glpat-short hf_short npm_install sk_live_x SKIP dapi pplx-api PMAK- do_v1 ntn_x gsk_x Q~ xoxo-x "
       "sandbox-xai-model ABIA1 hvs.x ya29.x 1//0x",
       "glpat-short hf_short npm_install sk_live_x SKIP dapi pplx-api PMAK- do_v1 ntn_x gsk_x Q~ xoxo-x "
       "sandbox-xai-model ABIA1 hvs.x ya29.x 1//0x"},

      // What is not a secret keeps its value.
      {"app --author bob --tokenizer bpe --tokenizer-path /m/tok.json",
       "app --author bob --tokenizer bpe --tokenizer-path /m/tok.json"},
      {"app --private-key-file /home/u/.ssh/id_rsa --token-path /run/t --secret-name prod-db",
       "app --private-key-file /home/u/.ssh/id_rsa --token-path /run/t --secret-name prod-db"},
      {"the API expects Bearer authentication; send a Bearer header",
       "the API expects Bearer authentication; send a Bearer header"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << "input: " << c.in;
}

TEST(RedactTest, RulesApplyPerLine) {
  EXPECT_EQ(RedactText("a --token\nb c\n"), "a --token\nb c\n");
  EXPECT_EQ(RedactText("1 u node x --password p\r\n2 u sleep 30\n"),
            "1 u node x --password <redacted>\r\n2 u sleep 30\n");
}

struct ArgsCase {
  std::vector<std::string> in;
  std::vector<std::string> want;
};

TEST(RedactTest, ArgumentListRules) {
  const ArgsCase cases[] = {
      {{"run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN=" + kGitHub, "-e", "GITHUB_TOOLSETS", "ghcr.io/x/y"},
       {"run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN=<redacted>", "-e", "GITHUB_TOOLSETS", "ghcr.io/x/y"}},
      {{"mcp-remote", "https://mcp.example.com/sse", "--header", "Authorization: Bearer abc"},
       {"mcp-remote", "https://mcp.example.com/sse", "--header", "Authorization: <redacted>"}},
      {{"-H", "Authorization:${AUTH_HEADER}"}, {"-H", "Authorization:${AUTH_HEADER}"}},
      {{"-H", "Authorization:Zq8vR2mK7pW4"}, {"-H", "Authorization:<redacted>"}},
      {{"--header", "Authorization:", "Bearer", "abc"}, {"--header", "Authorization:", "<redacted>", "<redacted>"}},
      {{"--connection-string", "postgresql://admin:PASSWORD@db/app"},
       {"--connection-string", "postgresql://admin:<redacted>@db/app"}},
      {{"https://api.example.com/mcp?apiKey=abc&region=eu"},
       {"https://api.example.com/mcp?apiKey=<redacted>&region=eu"}},
      {{"OPENAI_API_KEY=" + kOpenAI, "MODE=fast"}, {"OPENAI_API_KEY=<redacted>", "MODE=fast"}},
      {{kGitHub, "xoxb-12345678901-abcdefghij"}, {"<redacted>", "<redacted>"}},
      {{"--token", "two words here", "--port", "1"}, {"--token", "<redacted>", "--port", "1"}},
      {{"--api-key", "--debug"}, {"--api-key", "--debug"}},
      {{"-c", "docker run -e TOKEN=abc img"}, {"-c", "docker run -e TOKEN=<redacted> img"}},
      {{"--token"}, {"--token"}},
      {{"--api-key=abc", "--port=80"}, {"--api-key=<redacted>", "--port=80"}},
      {{"-y", "@scope/server", "--Token", "t1", "--db-PASSWORD=pw", "--client-secret", "s"},
       {"-y", "@scope/server", "--Token", "<redacted>", "--db-PASSWORD=<redacted>", "--client-secret", "<redacted>"}},
      {{"monkey", "tokens"}, {"monkey", "tokens"}},
      {{"--name=keyring"}, {"--name=keyring"}},
      {{"-y", "@modelcontextprotocol/server-filesystem", "/home/u/projects"},
       {"-y", "@modelcontextprotocol/server-filesystem", "/home/u/projects"}},
      // A bare word is not taken as a flag name in an argument list: positional
      // arguments keep their value.
      {{"secrets-manager-mcp", "start"}, {"secrets-manager-mcp", "start"}},
      // Tools whose short flags take a secret, known by the program's name.
      {{"C:\\tools\\curl.exe", "-u", "alice:pw1", "https://h"}, {"C:\\tools\\curl.exe", "-u", "alice:<redacted>", "https://h"}},
      {{"docker", "run", "-u", "1000:1000", "img"}, {"docker", "run", "-u", "1000:1000", "img"}},
      {{"mysql", "-pS3cret", "db"}, {"mysql", "-p<redacted>", "db"}},
      // Structured text inside an element.
      {{"--config", R"({"braveApiKey":"k1","count":5})"}, {"--config", R"({"braveApiKey":"<redacted>","count":5})"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactArgs(c.in), c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(RedactTest, ParserMessagesLoseTheirExcerpt) {
  EXPECT_EQ(RedactParserMessage("[json.exception.parse_error.101] parse error at line 1, column 30: syntax error "
                                "while parsing value - invalid string: control character U+0001 (SOH) must be "
                                "escaped to \\u0001; last read: '\"Pl4ntInnocentValue<U+0001>'"),
            "[json.exception.parse_error.101] parse error at line 1, column 30: syntax error while parsing value - "
            "invalid string: control character U+0001 (SOH) must be escaped to \\u0001");
  EXPECT_EQ(RedactParserMessage("bad value near --token tk1 at line 2"), "bad value near --token <redacted> at line 2");
}

TEST(RedactTest, EnvironmentValuesAllGo) {
  const std::map<std::string, std::string> env = {{"API_KEY", "k"}, {"LOG_LEVEL", "debug"}, {"EMPTY", ""}};
  const std::map<std::string, std::string> want = {
      {"API_KEY", "<redacted>"}, {"LOG_LEVEL", "<redacted>"}, {"EMPTY", "<redacted>"}};
  EXPECT_EQ(RedactEnv(env), want);
}

TEST(RedactTest, SecretNames) {
  for (const char* name : {"TOKEN", "x-api-key", "apikey", "ACCESS_KEY", "private-key", "Authorization", "oauth",
                           "credentials", "bearer", "SESSION", "Cookie", "X-Amz-Signature", "passwd", "db_pwd",
                           "client_secret", "Password", "--pass", "GITHUB_PAT", "proxyPass", "sig", "creds",
                           "passphrase", "db-pw", "tokenizer_api_key"}) {
    EXPECT_TRUE(IsSecretName(name)) << name;
  }
  for (const char* name : {"port", "host", "verbose", "name", "region", "PATH", "HOME", "LOG_LEVEL", "", "author",
                           "--tokenizer", "--private-key-file", "TOKEN_PATH", "ssh_key_dir", "secret-name", "bypass",
                           "compass", "signal", "pattern"}) {
    EXPECT_FALSE(IsSecretName(name)) << name;
  }
}

// The parts joined (a table of inputs built with operator+ trips GCC 12's bounds
// analysis).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

// Hostile input: no crash, every byte that is not replaced stays, and the text grows
// by no more than its replacements.
TEST(RedactTest, HostileInput) {
  const std::string inputs[] = {
      std::string(1 << 20, '='),
      std::string(1 << 20, ':'),
      Cat({"--token ", std::string(1 << 20, 'x')}),
      Cat({"\xff\xfe--password \xc3\x28 ghp_", std::string(40, '\x80')}),
      std::string("a\0b --token \0secret", 20),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "eyJ-" + std::string("ghp_") + std::string(36, 'a');
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "eyJa.eyJb-";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "://a:b@?token=&'\"=-e -H ";
        return s;
      }(),
      Cat({std::string(100000, '\''), " --token x"}),
      Cat({"-----BEGIN PRIVATE KEY-----", std::string(1 << 16, '-'), "-----BEGIN EC PRIVATE KEY-----"}),
      // Windows command lines: backslash runs before quotes, carets, an unclosed quote.
      Cat({"C:\\app.exe ", std::string(1 << 16, '\\'), "\" --token \"", std::string(1 << 16, '^')}),
      Cat({"node.exe ^", std::string(1 << 16, '"'), " --api-key \"x"}),
      // UTF-16 as it comes from a Windows tool, NUL bytes and invalid UTF-8 inside quotes.
      std::string("-\0-\0t\0o\0k\0e\0n\0 \0v\0\n\0"
                  "\"\xff --token \xfe\"",
                  33),
      // Many nested quoted command lines, and many names waiting for their value.
      [] {
        std::string s = "sh -c \"";
        for (int i = 0; i < 20000; ++i) s += "bash -c 'a --token \\\"b c\\\"' ";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "password:\n  ";
        return s;
      }(),
  };
  for (const std::string& in : inputs) {
    const std::string out = RedactText(in);
    size_t count = 0;
    for (size_t p = out.find(kRedacted); p != std::string::npos; p = out.find(kRedacted, p + 1)) ++count;
    EXPECT_LE(out.size(), in.size() + count * kRedacted.size()) << in.substr(0, 40);
    const auto args = RedactArgs({in, in});
    EXPECT_EQ(args.size(), 2u);
  }
  EXPECT_EQ(RedactText(std::string(1 << 20, '=')), std::string(1 << 20, '='));
  EXPECT_EQ(RedactText(std::string("\xff\xfe ghp_\xc3")), std::string("\xff\xfe ghp_\xc3"));
  // A token after a run of JWT-looking starts is still found.
  EXPECT_EQ(RedactText("eyJ-eyJ-" + kGitHub), "eyJ-eyJ-<redacted>");
}

}  // namespace
}  // namespace core

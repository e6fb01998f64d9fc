// Layer 5: programs and the flags of theirs that take a secret, each beside the same
// flag of a program where it means something else.
#include "redact/internal/tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redact/redact.h"

namespace redact::internal {
namespace {

TEST(ToolFlagsTest, SecretTakingFlags) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"docker login -u bob -p dPw4x registry.example", "docker login -u bob -p <redacted> registry.example"},
      {"podman login --password=dPw5x quay.io", "podman login --password=<redacted> quay.io"},
      {"sqlcmd -S db -U sa -P Sq1pw -Q \"select 1\"", "sqlcmd -S db -U sa -P <redacted> -Q \"select 1\""},
      {"ssh-keygen -t ed25519 -N newpass1 -f key", "ssh-keygen -t ed25519 -N <redacted> -f key"},
      {"7z a -pArch1ve out.7z dir", "7z a -p<redacted> out.7z dir"},
      {"psexec \\\\host -u admin -p Ps3xec cmd", "psexec \\\\host -u admin -p <redacted> cmd"},
      {"ldapsearch -x -H ldaps://dc.corp.example -D cn=admin -w Ld4pPw -b dc=corp",
       "ldapsearch -x -H ldaps://dc.corp.example -D cn=admin -w <redacted> -b dc=corp"},
      {"smbclient //srv/share -U bob%Smb1pw", "smbclient //srv/share -U bob%<redacted>"},
      {"schtasks /create /tn job /ru svc /rp Sch3dPw /tr x.exe", "schtasks /create /tn job /ru svc /rp <redacted> /tr x.exe"},
      {"net use \\\\srv\\share N3tPw /user:bob", "net use \\\\srv\\share <redacted> /user:bob"},
      {"net use Z: \\\\srv\\share N3tPw2 /persistent:no", "net use Z: \\\\srv\\share <redacted> /persistent:no"},
      {"npm config set //registry.example/:_authToken NpmT0k", "npm config set //registry.example/:_authToken <redacted>"},
      {"gh secret set DEPLOY_KEY --body Gh5ecret --repo acme/x", "gh secret set DEPLOY_KEY --body <redacted> --repo acme/x"},
      {"mysql -u root -pMyp4ss db", "mysql -u root -p<redacted> db"},
      {"curl -u alice:Cu1pw https://h", "curl -u alice:<redacted> https://h"},
      {"wget --password=Wg3tpw https://h/f", "wget --password=<redacted> https://h/f"},
      {"git -c http.extraHeader=\"Authorization: Basic Z2l0OnB3\" clone https://h/r",
       "git -c http.extraHeader=\"Authorization: <redacted>\" clone https://h/r"},
      {"openssl pkcs12 -export -passout pass:P12pw -out a.p12", "openssl pkcs12 -export -passout pass:<redacted> -out a.p12"},
      {"plink -ssh host -pw Pl1nk", "plink -ssh host -pw <redacted>"},
      {"setx OPENAI_API_KEY Setx1Val", "setx OPENAI_API_KEY <redacted>"},
      {"kubectl create secret generic db --from-literal=user=admin --from-literal=pw=K8sPw",
       "kubectl create secret generic db --from-literal=user=<redacted> --from-literal=pw=<redacted>"},
      {"vault login Va1tTok3n", "vault login <redacted>"},
      {"sqlplus scott/T1ger@orcl", "sqlplus scott/<redacted>@orcl"},
      {"redis-cli -h cache -a Red1s ping", "redis-cli -h cache -a <redacted> ping"},
      {"mongosh --host db -u admin -p Mong0pw", "mongosh --host db -u admin -p <redacted>"},
      {"az login -u me@corp.example -p Az1pw", "az login -u me@corp.example -p <redacted>"},
      {"snmpwalk -v2c -c Comm1 10.0.0.1", "snmpwalk -v2c -c <redacted> 10.0.0.1"},
      {"xfreerdp /v:host /u:bob /p:Rdp1pw", "xfreerdp /v:host /u:bob /p:<redacted>"},
      // the same flags where they take no secret
      {"docker run -p 8080:80 -u 1000:1000 img", "docker run -p 8080:80 -u 1000:1000 img"},
      {"ssh -p 2222 -N host", "ssh -p 2222 -N host"},
      {"mysql -p db", "mysql -p db"},
      {"ldapsearch -H ldaps://dc.corp.example -b dc=corp", "ldapsearch -H ldaps://dc.corp.example -b dc=corp"},
      {"curl -H 'Accept-Language: en' https://h", "curl -H 'Accept-Language: <redacted>' https://h"},
      {"grep -c x file; sed -e s/a/b/ f", "grep -c x file; sed -e s/a/b/ f"},
      {"net use \\\\srv\\share /user:bob", "net use \\\\srv\\share /user:bob"},
      {"net use \\\\srv\\share * /user:bob", "net use \\\\srv\\share * /user:bob"},
      {"npm config set registry https://registry.example/", "npm config set registry https://registry.example/"},
      {"setx PATH C:\\tools", "setx PATH C:\\tools"},
      {"git -c core.autocrlf=false status", "git -c core.autocrlf=false status"},
      {"docker run -e LOG_LEVEL=debug -e NODE_ENV=production img",
       "docker run -e LOG_LEVEL=debug -e NODE_ENV=production img"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::RedactText(c.in), c.want) << c.in;
}

TEST(ToolFlagsTest, ArgumentListsReadTheSameTable) {
  EXPECT_EQ(core::RedactArgs({"docker", "login", "-u", "bob", "-p", "dPw4x"}),
            (std::vector<std::string>{"docker", "login", "-u", "bob", "-p", "<redacted>"}));
  EXPECT_EQ(core::RedactArgs({"docker", "run", "-p", "8080:80", "img"}),
            (std::vector<std::string>{"docker", "run", "-p", "8080:80", "img"}));
  EXPECT_EQ(core::RedactArgs({"C:\\tools\\PsExec.exe", "\\\\host", "-p", "Ps3xec"}),
            (std::vector<std::string>{"C:\\tools\\PsExec.exe", "\\\\host", "-p", "<redacted>"}));
}

TEST(ToolFlagsTest, KnownTools) {
  EXPECT_EQ(KnownTool("/usr/bin/mysql").name, "mysql");
  EXPECT_EQ(KnownTool("C:\\x\\PsExec.exe").name, "psexec");
  EXPECT_TRUE(KnownTool("schtasks.exe").windowsFlags);
  EXPECT_TRUE(KnownTool("node").name.empty());
  EXPECT_TRUE(KnownTool("").name.empty());
}

}  // namespace
}  // namespace redact::internal

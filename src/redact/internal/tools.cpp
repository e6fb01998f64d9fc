#include "redact/internal/tools.h"

#include <array>
#include <string>
#include <unordered_map>

#include "redact/internal/text.h"

namespace redact::internal {
namespace {

// Each row: the programs, the subcommand that must come first, the flag, how it takes
// its secret, and whether the flag is read in any case. Rows whose flag marks a secret by
// its name (--password, -storepass) need none: the name rules take them.
constexpr ToolFlag kToolFlags[] = {
    // registries and container tools
    {"docker|podman|nerdctl|buildah|skopeo|oras|helm|crane|finch|regctl", "login", "-p", Takes::kNext, false},
    {"docker|podman|nerdctl|buildah|skopeo|oras|helm|crane|finch|regctl", "login", "--password", Takes::kNext, false},
    {"kubectl|oc", "", "--from-literal", Takes::kLiteralValue, false},
    // database clients
    {"sqlcmd|bcp|osql|isql", "", "-P", Takes::kNextOrAttached, false},
    {"mysql|mysqldump|mysqladmin|mariadb|mariadb-dump|mariadb-admin|mysqlimport|mysqlshow|mysqlcheck|mysqlpump|mysqlsh",
     "", "-p", Takes::kAttached, false},
    {"mongo|mongosh|mongodump|mongorestore|mongoexport|mongoimport|mongostat|mongotop|mongofiles", "", "-p", Takes::kNext,
     false},
    {"redis-cli|valkey-cli|keydb-cli", "", "-a", Takes::kNextOrAttached, false},
    {"ipmitool", "", "-P", Takes::kNext, false},
    // remote execution and shells
    {"sshpass", "", "-p", Takes::kNextOrAttached, false},
    {"psexec|psexec64|paexec", "", "-p", Takes::kNext, true},
    {"winrs", "", "-p:", Takes::kAfterColon, true},
    {"winrs", "", "-password:", Takes::kAfterColon, true},
    {"xfreerdp|wlfreerdp|sdl-freerdp|xfreerdp3|sdl-freerdp3", "", "/p:", Takes::kAfterColon, false},
    {"rdesktop", "", "-p", Takes::kNext, false},
    {"pscp|plink|psftp|putty|kitty", "", "-pw", Takes::kNext, true},
    {"smbmap|crackmapexec|nxc|netexec|evil-winrm", "", "-p", Takes::kNext, false},
    {"schtasks", "", "/rp", Takes::kNext, true},
    {"schtasks", "", "/p", Takes::kNext, true},
    // keys and archives
    {"ssh-keygen", "", "-N", Takes::kNext, false},
    {"ssh-keygen", "", "-P", Takes::kNext, false},
    {"7z|7za|7zr|7zz", "", "-p", Takes::kAttached, true},
    {"rar|unrar|winrar", "", "-p", Takes::kAttached, true},
    {"rar|winrar", "", "-hp", Takes::kAttached, true},
    {"zip|unzip|zipcloak", "", "-P", Takes::kNext, false},
    {"openssl", "", "-passin", Takes::kPassPrefixed, false},
    {"openssl", "", "-passout", Takes::kPassPrefixed, false},
    {"openssl", "", "-pass", Takes::kPassPrefixed, false},
    {"openssl", "", "-k", Takes::kNext, false},
    {"certutil", "", "-p", Takes::kNext, true},
    {"pk12util", "", "-W", Takes::kNext, false},
    {"pk12util", "", "-K", Takes::kNext, false},
    {"convertto-securestring", "", "-string", Takes::kNext, true},
    // directory tools
    {"ldapsearch|ldapadd|ldapmodify|ldapdelete|ldapwhoami|ldappasswd|ldapcompare|ldapmodrdn|ldapexop|ldapvc", "", "-w",
     Takes::kNext, false},
    {"ldappasswd", "", "-s", Takes::kNext, false},
    {"ldappasswd", "", "-a", Takes::kNext, false},
    {"smbclient|rpcclient|smbcacls|smbget|smbtree|smbcquotas|smbspool|net|mount.cifs", "", "-U",
     Takes::kUserPercentPassword, false},
    {"smbclient|rpcclient|smbcacls|smbget|smbtree|smbcquotas|net", "", "--user", Takes::kUserPercentPassword, false},
    {"snmpwalk|snmpget|snmpset|snmpbulkwalk|snmpbulkget|snmpgetnext|snmptrap|snmptable|snmpdelta|snmpstatus", "", "-c",
     Takes::kNext, false},
    {"snmpwalk|snmpget|snmpset|snmpbulkwalk|snmpbulkget|snmpgetnext|snmptrap|snmptable|snmpdelta|snmpstatus", "", "-A",
     Takes::kNext, false},
    {"snmpwalk|snmpget|snmpset|snmpbulkwalk|snmpbulkget|snmpgetnext|snmptrap|snmptable|snmpdelta|snmpstatus", "", "-X",
     Takes::kNext, false},
    // transfer tools
    {"curl", "", "-u", Takes::kUserPassword, false},
    {"curl", "", "--user", Takes::kUserPassword, false},
    {"curl", "", "-U", Takes::kUserPassword, false},
    {"curl", "", "--proxy-user", Takes::kUserPassword, false},
    {"curl", "", "--oauth2-bearer", Takes::kNext, false},
    {"lftp", "", "-u", Takes::kUserCommaPassword, false},
    {"git", "", "-c", Takes::kConfigPair, false},
    // cloud and code-host CLIs
    {"az", "login", "-p", Takes::kNext, false},
    {"gh", "secret", "--body", Takes::kNext, false},
    {"gh", "secret", "-b", Takes::kNextOrAttached, false},
    {"glab", "variable", "--value", Takes::kNext, false},
    {"glab", "variable", "-v", Takes::kNext, false},
};

constexpr ToolPositional kToolPositionals[] = {
    {"net", "use", Positional::kAfterShare},
    {"net", "user", Positional::kSecond},
    {"setx", "", Positional::kNameValue},
    {"vault|bao", "login", Positional::kFirst},
    {"wpa_passphrase", "", Positional::kSecond},
    {"sqlplus", "", Positional::kSlashPassword},
    {"convertto-securestring", "", Positional::kFirst},
    {"npm|pnpm|yarn|aws|gcloud|az|pip|pip3|conda|dotnet|poetry|bundle|composer|firebase|pnpm|bun|deno", "set",
     Positional::kNameValue},
    {"git", "config", Positional::kNameValue},
};

// Programs whose flags may start with "/" (and whose arguments starting with "/" are
// flags rather than paths).
constexpr std::string_view kWindowsTools[] = {"net", "setx", "schtasks", "certutil", "psexec", "psexec64", "paexec",
                                              "winrs", "sqlcmd", "bcp", "osql", "xfreerdp", "wmic"};

// Calls f with each name of "a|b|c" until it returns true; says whether one did.
template <typename F>
bool AnyName(std::string_view tools, F f) {
  size_t start = 0;
  while (start <= tools.size()) {
    size_t end = tools.find('|', start);
    if (end == npos) end = tools.size();
    if (f(tools.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

struct ToolIndex {
  ToolIndex() {
    auto add = [this](std::string_view tools) {
      AnyName(tools, [this](std::string_view name) {
        byName.emplace(name, name);
        first[static_cast<unsigned char>(name[0])] = true;
        return false;
      });
    };
    for (const ToolFlag& r : kToolFlags) add(r.tools);
    for (const ToolPositional& r : kToolPositionals) add(r.tools);
  }
  std::unordered_map<std::string_view, std::string_view> byName;
  std::array<bool, 256> first{};
};

const ToolIndex& Index() {
  static const ToolIndex index;
  return index;
}

}  // namespace

const ToolFlag* ToolFlagsBegin() { return std::begin(kToolFlags); }
const ToolFlag* ToolFlagsEnd() { return std::end(kToolFlags); }
const ToolPositional* ToolPositionalsBegin() { return std::begin(kToolPositionals); }
const ToolPositional* ToolPositionalsEnd() { return std::end(kToolPositionals); }

ToolInfo KnownTool(std::string_view word) {
  const size_t slash = word.find_last_of("/\\");
  std::string_view base = slash == npos ? word : word.substr(slash + 1);
  if (EndsWithFold(base, ".exe")) base.remove_suffix(4);
  if (base.empty() || base.size() > 32) return {};
  const ToolIndex& index = Index();
  if (!index.first[static_cast<unsigned char>(Lower(base[0]))]) return {};
  std::array<char, 32> buffer;
  for (size_t i = 0; i < base.size(); ++i) buffer[i] = Lower(base[i]);
  const auto it = index.byName.find(std::string_view(buffer.data(), base.size()));
  if (it == index.byName.end()) return {};
  bool windows = false;
  for (std::string_view w : kWindowsTools) windows = windows || w == it->second;
  return {it->second, windows};
}

bool NamesTool(std::string_view tools, std::string_view tool) {
  return AnyName(tools, [tool](std::string_view name) { return name == tool; });
}

bool FlagMatches(const ToolFlag& row, std::string_view word) {
  const std::string_view f = row.flag;
  auto same = [&row](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (!row.anyCase) return a == b;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
  };
  if (word.size() < f.size() || !same(word.substr(0, f.size()), f)) return false;
  if (word.size() == f.size()) return true;
  if (f.size() > 2 && f[0] == '-' && f[1] == '-') return word[f.size()] == '=';
  switch (row.takes) {
    case Takes::kAttached:
    case Takes::kNextOrAttached:
    case Takes::kAfterColon:
    case Takes::kUserPercentPassword:
    case Takes::kUserPassword: return true;
    default: return word[f.size()] == '=';
  }
}

}  // namespace redact::internal

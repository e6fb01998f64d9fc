// Layer 5: programs and the arguments of theirs that take a secret, as one table
// (kToolFlags and kToolPositionals in tools.cpp): "docker login -p VALUE", "sqlcmd -P
// VALUE", "7z -pVALUE", "smbclient -U user%VALUE", "net use \\srv\share VALUE", "npm
// config set //registry/:_authToken VALUE", ...
#pragma once

#include <string_view>

namespace redact::internal {

// How a flag of a tool takes its secret.
enum class Takes {
  kNext,                 // the next argument: "-p VALUE" (or "--flag=VALUE")
  kAttached,             // glued to the flag: "-pVALUE"; the flag alone prompts
  kNextOrAttached,       // either
  kAfterColon,           // "/p:VALUE", "-password:VALUE"
  kUserPassword,         // "user:VALUE", next or attached
  kUserPercentPassword,  // "user%VALUE", next or attached
  kUserCommaPassword,    // "user,VALUE", next
  kPassPrefixed,         // "pass:VALUE" next ("env:X" and "file:x" name where it is kept)
  kLiteralValue,         // "--from-literal=NAME=VALUE": every value
  kConfigPair,           // "-c KEY=VALUE": the value of a secret-marking key, or of a header
};

// One flag of one or more programs.
struct ToolFlag {
  std::string_view tools;       // program names, "|" between them, lower case, no ".exe"
  std::string_view subcommand;  // a word that comes first ("login"), or empty
  std::string_view flag;        // as written
  Takes takes;
  bool anyCase;                 // Windows and PowerShell programs: the flag in any case
};

// Which plain argument of a program is a secret.
enum class Positional {
  kNone,
  kAfterShare,      // the argument after a "\\server\share": net use \\srv\share VALUE
  kFirst,           // the first plain argument: vault login VALUE
  kSecond,          // the second: net user NAME VALUE, wpa_passphrase SSID VALUE
  kNameValue,       // NAME VALUE, the value when the name marks a secret or the value
                    // looks like one: setx NAME VALUE, npm config set KEY VALUE
  kSlashPassword,   // the first, "user/VALUE@db": sqlplus
};

struct ToolPositional {
  std::string_view tools;
  std::string_view subcommand;  // after which the plain arguments are counted, or empty
  Positional kind;
};

// What the table knows of a program.
struct ToolInfo {
  std::string_view name;  // the program's name as the table spells it; empty when unknown
  bool windowsFlags = false;  // its flags may start with "/"
};

// The program a word of a command line names ("/usr/bin/mysql", "C:\x\PsExec.exe"),
// when the table has rows for it.
ToolInfo KnownTool(std::string_view word);

// The row for `word` (a flag, bare or with its value attached) of `tool`, given whether
// the row's subcommand has been seen; nullptr when there is none. `seen(sub)` says
// whether the word `sub` came after the program.
template <typename Seen>
const ToolFlag* FindToolFlag(std::string_view tool, std::string_view word, Seen seen);

// The positional rule of `tool` once `seen(sub)` holds for its subcommand; kNone else.
// `subcommand` is set to the row's subcommand.
template <typename Seen>
Positional FindPositional(std::string_view tool, Seen seen, std::string_view& subcommand);

// The tables themselves, for the templates above and the tests.
const ToolFlag* ToolFlagsBegin();
const ToolFlag* ToolFlagsEnd();
const ToolPositional* ToolPositionalsBegin();
const ToolPositional* ToolPositionalsEnd();

// Whether `tools` ("a|b|c") names `tool`.
bool NamesTool(std::string_view tools, std::string_view tool);

// Whether `word` is `row.flag` (in any case when the row allows), bare or with a
// value attached in the row's way.
bool FlagMatches(const ToolFlag& row, std::string_view word);

template <typename Seen>
const ToolFlag* FindToolFlag(std::string_view tool, std::string_view word, Seen seen) {
  for (const ToolFlag* r = ToolFlagsBegin(); r != ToolFlagsEnd(); ++r) {
    if (!NamesTool(r->tools, tool) || !FlagMatches(*r, word)) continue;
    if (!r->subcommand.empty() && !seen(r->subcommand)) continue;
    return r;
  }
  return nullptr;
}

template <typename Seen>
Positional FindPositional(std::string_view tool, Seen seen, std::string_view& subcommand) {
  for (const ToolPositional* r = ToolPositionalsBegin(); r != ToolPositionalsEnd(); ++r) {
    if (!NamesTool(r->tools, tool)) continue;
    if (!r->subcommand.empty() && !seen(r->subcommand)) continue;
    subcommand = r->subcommand;
    return r->kind;
  }
  return Positional::kNone;
}

}  // namespace redact::internal

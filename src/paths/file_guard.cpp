#include "paths/file_guard.h"

#include <cctype>
#include <string_view>

#include "core/strings.h"

namespace paths {
namespace {

struct NamedSid {
  std::string_view sid;
  std::string_view name;
};

// Owners, and holders of rights, that stand for the machine's administration.
constexpr NamedSid kTrustedPrincipals[] = {
    {"S-1-5-18", "SYSTEM"},
    {"S-1-5-32-544", "Administrators"},
    {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", "TrustedInstaller"},
};

// Entries that give no one else a right: CREATOR OWNER and CREATOR GROUP are placeholders
// replaced when the entry is inherited (no token holds them); OWNER RIGHTS stands for the
// owner, which is judged on its own.
constexpr std::string_view kNoOneElse[] = {"S-1-3-0", "S-1-3-1", "S-1-3-4"};

struct Right {
  uint32_t mask;
  std::string_view text;
};

// The rights that change a file, or let one put another file in its place.
constexpr Right kFileRights[] = {
    {0x00000002, "write data"},       {0x00000004, "append data"},   {0x00010000, "delete"},
    {0x00040000, "change permissions"}, {0x00080000, "take ownership"}, {0x10000000, "full control"},
    {0x40000000, "write"},
};

// The rights that change what a folder holds (a file added beside, or instead of, ours).
constexpr Right kFolderRights[] = {
    {0x00000002, "add files"},          {0x00000004, "add folders"},    {0x00000040, "delete children"},
    {0x00010000, "delete"},             {0x00040000, "change permissions"}, {0x00080000, "take ownership"},
    {0x10000000, "full control"},       {0x40000000, "write"},
};

bool IsTrusted(std::string_view sid) {
  for (const NamedSid& t : kTrustedPrincipals) {
    if (t.sid == sid) return true;
  }
  return false;
}

bool GrantsNoOneElse(std::string_view sid) {
  for (std::string_view s : kNoOneElse) {
    if (s == sid) return true;
  }
  return false;
}

std::string Principal(const std::string& account, const std::string& sid) {
  if (account.empty()) return sid.empty() ? std::string("an unknown principal") : sid;
  return account + " (" + sid + ")";
}

std::string TrustedNames() {
  std::string out;
  for (size_t i = 0; i < std::size(kTrustedPrincipals); ++i) {
    if (i > 0) out += i + 1 == std::size(kTrustedPrincipals) ? " or " : ", ";
    out += kTrustedPrincipals[i].name;
  }
  return out;
}

template <size_t N>
std::string RightsText(uint32_t mask, const Right (&table)[N]) {
  std::string out;
  for (const Right& r : table) {
    if ((mask & r.mask) == 0) continue;
    if (!out.empty()) out += ", ";
    out += r.text;
  }
  return out;
}

std::string Octal(uint32_t mode) {
  std::string out;
  for (int shift = 9; shift >= 0; shift -= 3) out += char('0' + ((mode >> shift) & 7));
  return out;
}

char FoldChar(pathtext::PathStyle style, char c) {
  if (style != pathtext::PathStyle::kWindows) return c;
  if (c == '/') return '\\';
  return char(std::tolower(static_cast<unsigned char>(c)));
}

core::Error Judge(const platform::FileSecurity& sec, bool folder, const GuardHost& host) {
  if (sec.descriptor) return JudgeDescriptor(*sec.descriptor, folder);
  if (sec.ownership) return JudgeOwnership(*sec.ownership, host.trustedUid);
  return core::Error::New("no security information");
}

}  // namespace

bool IsUnderFolder(pathtext::PathStyle style, std::string_view path, std::string_view folder) {
  std::string p = pathtext::CleanPath(style, path);
  std::string f = pathtext::CleanPath(style, folder);
  if (f.empty() || p.size() < f.size()) return false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (FoldChar(style, p[i]) != FoldChar(style, f[i])) return false;
  }
  if (p.size() == f.size()) return true;
  // A root ("/", "C:\") ends in its separator; any other folder needs one after it.
  return pathtext::IsSeparator(style, f.back()) || pathtext::IsSeparator(style, p[f.size()]);
}

core::Error JudgeDescriptor(const platform::AccessDescriptor& d, bool folder) {
  if (!IsTrusted(d.ownerSid)) {
    return core::Error::New("owned by " + Principal(d.ownerAccount, d.ownerSid) + ", not by " + TrustedNames());
  }
  if (!d.daclPresent) return core::Error::New("no access list (a NULL DACL lets everyone change it)");
  for (const platform::AccessEntry& e : d.entries) {
    if (!e.allow || e.inheritOnly || IsTrusted(e.sid) || GrantsNoOneElse(e.sid)) continue;
    std::string rights = folder ? RightsText(e.mask, kFolderRights) : RightsText(e.mask, kFileRights);
    if (rights.empty()) continue;
    return core::Error::New(Principal(e.account, e.sid) + " may " + rights);
  }
  return core::Error();
}

core::Error JudgeOwnership(const platform::PosixOwnership& o, uint64_t trustedUid) {
  if (o.uid != trustedUid) {
    return core::Error::New("owned by uid " + std::to_string(o.uid) + ", not by uid " + std::to_string(trustedUid));
  }
  if (o.mode & 0020) {
    return core::Error::New("writable by its group (gid " + std::to_string(o.gid) + ", mode " + Octal(o.mode) + ")");
  }
  if (o.mode & 0002) return core::Error::New("writable by others (mode " + Octal(o.mode) + ")");
  return core::Error();
}

core::Error CheckOwnFile(const std::string& path, const GuardHost& host) {
  bool guarded = false;
  for (const std::string& f : host.guardedFolders) guarded = guarded || IsUnderFolder(host.style, path, f);
  if (!guarded) return core::Error();
  const std::string dir = pathtext::DirName(host.style, path);
  for (bool folder : {false, true}) {
    const std::string& target = folder ? dir : path;
    auto sec = host.readSecurity(target);
    if (!sec.ok()) return core::Wrap("refusing " + path, sec.error());
    if (core::Error why = Judge(*sec, folder, host)) {
      std::string where = folder ? "its folder " + dir + ": " : "";
      return core::Error::New("refusing " + path + ": " + where + why.Text());
    }
  }
  return core::Error();
}

GuardHost HostGuard() {
  GuardHost h;
  h.guardedFolders = platform::GuardedFolders();
  h.readSecurity = [](const std::string& p) { return platform::ReadFileSecurity(p); };
  return h;
}

core::Error CheckOwnFile(const std::string& path) { return CheckOwnFile(path, HostGuard()); }

}  // namespace paths

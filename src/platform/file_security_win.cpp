#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/file_security.h"
#include "platform/internal/make_dir.h"
#include "platform/internal/os_error.h"
#include "platform/internal/program_data.h"
#include "platform/internal/wide.h"
#include "platform/internal/win_account.h"

namespace platform {
namespace {

using internal::OsError;

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return "";
  std::string out = internal::Narrow(text);
  LocalFree(text);
  return out;
}

std::string AccountOf(PSID sid) {
  auto name = internal::SidAccountName(sid);
  return name.ok() ? *name : std::string();
}

// Frees what GetNamedSecurityInfoW allocated.
struct LocalBlock {
  PSECURITY_DESCRIPTOR p = nullptr;
  ~LocalBlock() {
    if (p != nullptr) LocalFree(p);
  }
};

// One entry of `acl`. The access-allowed and access-denied entries (plain and callback)
// share a layout: header, mask, SID.
AccessEntry EntryOf(const ACE_HEADER* header) {
  AccessEntry e;
  const auto* plain = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  e.mask = plain->Mask;
  e.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      PSID sid = const_cast<DWORD*>(&plain->SidStart);
      e.sid = SidText(sid);
      e.account = AccountOf(sid);
      break;
    }
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
      PSID sid = const_cast<DWORD*>(&plain->SidStart);
      e.allow = false;
      e.sid = SidText(sid);
      e.account = AccountOf(sid);
      break;
    }
    default:
      // An entry of a kind files do not use: counted as granting its mask to someone
      // unknown, so that it is never taken for harmless.
      e.sid = "ACE type " + std::to_string(unsigned(header->AceType));
      break;
  }
  return e;
}

}  // namespace

core::Result<FileSecurity> ReadFileSecurity(const std::string& path) {
  auto wide = internal::WidePath(path);
  if (!wide) return OsError("security of", path, ERROR_INVALID_NAME);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalBlock sd;
  DWORD rc = GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   &owner, nullptr, &dacl, nullptr, &sd.p);
  if (rc != ERROR_SUCCESS) return OsError("security of", path, rc);
  AccessDescriptor d;
  d.ownerSid = SidText(owner);
  d.ownerAccount = AccountOf(owner);
  d.daclPresent = dacl != nullptr;
  if (dacl != nullptr) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      LPVOID ace = nullptr;
      if (!GetAce(dacl, i, &ace)) return OsError("security of", path, GetLastError());
      d.entries.push_back(EntryOf(static_cast<const ACE_HEADER*>(ace)));
    }
  }
  FileSecurity out;
  out.descriptor = std::move(d);
  return out;
}

std::vector<std::string> GuardedFolders() {
  std::string dir = internal::ProgramDataDir();
  if (dir.empty()) return {};
  return {dir};
}

core::Error MakeGuardedDirAll(const std::string& path) {
  // Protected (P: nothing inherited from the parent); full control (FA) for SYSTEM (SY)
  // and Administrators (BA), passed on to files (OI) and folders (CI) made inside.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    return OsError("mkdir", path, GetLastError());
  }
  LocalBlock owned{sd};
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  return internal::MakeDirAllWith(path, &sa);
}

}  // namespace platform

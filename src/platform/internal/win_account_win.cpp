#include <windows.h>

#include <vector>

#include "platform/internal/os_error.h"
#include "platform/internal/wide.h"
#include "platform/internal/win_account.h"

namespace platform::internal {

core::Result<std::string> TokenUserName(void* token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 65536) return OsError("unable to read token user", GetLastError());
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    return OsError("unable to read token user", GetLastError());
  }
  return SidAccountName(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

core::Result<std::string> SidAccountName(void* sid) {
  std::wstring name(256, L'\0'), domain(256, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    DWORD nlen = DWORD(name.size()), dlen = DWORD(domain.size());
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name.data(), &nlen, domain.data(), &dlen, &use)) {
      name.resize(nlen);
      domain.resize(dlen);
      std::string user = Narrow(name);
      return domain.empty() ? user : Narrow(domain) + "\\" + user;
    }
    DWORD e = GetLastError();
    if (e != ERROR_INSUFFICIENT_BUFFER || nlen > 4096 || dlen > 4096) return OsError("unable to look up account", e);
    name.assign(nlen + 1, L'\0');
    domain.assign(dlen + 1, L'\0');
  }
  return core::Error::New("unable to look up account: name keeps growing");
}

}  // namespace platform::internal

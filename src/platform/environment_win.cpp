#include <stdlib.h>
#include <windows.h>
#include <initguid.h>  // defines the FOLDERID_ values used here
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/environment.h"
#include "platform/internal/program_data.h"
#include "platform/internal/wide.h"

namespace platform {
namespace {

// The known folder's path, or empty text when the system has none for this account.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    out = internal::Narrow(path);
  }
  CoTaskMemFree(path);
  return out;
}

std::string FirstSet(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (auto v = LookupEnv(n); v && !v->empty()) return *v;
  }
  return "";
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<std::string> LookupEnv(std::string_view name) {
  std::wstring n = internal::Widen(name);
  if (n.empty() || n.find(L'=') != std::wstring::npos || n.find(L'\0') != std::wstring::npos) return std::nullopt;
  std::wstring buf(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD got = GetEnvironmentVariableW(n.c_str(), buf.data(), DWORD(buf.size()));
    if (got == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (got < buf.size()) {
      buf.resize(got);
      return internal::Narrow(buf);
    }
    buf.resize(got);
  }
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  std::wstring n = internal::Widen(name);
  if (n.empty() || n.find(L'=') != std::wstring::npos || n.find(L'\0') != std::wstring::npos) return;
  // The C runtime keeps its own copy of the environment (read by getenv): both are changed,
  // so that every reader sees the same value. The runtime cannot hold an empty value.
  if (value) {
    std::wstring v = internal::Widen(*value);
    SetEnvironmentVariableW(n.c_str(), v.c_str());
    _wputenv_s(n.c_str(), v.c_str());
  } else {
    SetEnvironmentVariableW(n.c_str(), nullptr);
    _wputenv_s(n.c_str(), L"");
  }
}

std::string UserProfileDir() {
  if (auto home = LookupEnv("USERPROFILE"); home && !home->empty()) return *home;
  return KnownFolder(FOLDERID_Profile);
}

std::string DefaultDataHome() {
  std::string dir = KnownFolder(FOLDERID_LocalAppData);
  return dir.empty() ? FirstSet({"LOCALAPPDATA"}) : dir;
}

std::string DefaultConfigHome() { return DefaultDataHome(); }

std::string internal::ProgramDataDir() {
  std::string dir = KnownFolder(FOLDERID_ProgramData);
  return dir.empty() ? FirstSet({"ProgramData", "ALLUSERSPROFILE"}) : dir;
}

std::vector<std::string> DefaultConfigDirs() {
  std::vector<std::string> dirs;
  std::string programData = internal::ProgramDataDir();
  std::string roaming = KnownFolder(FOLDERID_RoamingAppData);
  if (roaming.empty()) roaming = FirstSet({"APPDATA"});
  for (std::string* d : {&programData, &roaming}) {
    if (d->empty()) continue;
    bool seen = false;
    for (const auto& have : dirs) seen = seen || have == *d;
    if (!seen) dirs.push_back(*d);
  }
  return dirs;
}

std::string SharedProductDir() { return "C:\\ProgramData\\Tavenrick"; }

bool HostUsesWindowsPaths() { return true; }

char PathListSeparator() { return ';'; }

char PathSeparator() { return '\\'; }

bool IsAbsolutePath(std::string_view path) {
  // "\\server\share..." and "\\?\..." are absolute; "C:\x" and "C:/x" too; "C:x" and "\x" are not.
  if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) return true;
  return path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' && IsSlash(path[2]);
}

}  // namespace platform

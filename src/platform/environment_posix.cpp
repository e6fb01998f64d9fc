#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  std::string n(name);
  if (value) {
    ::setenv(n.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(n.c_str());
  }
}

std::string UserProfileDir() {
  if (auto home = LookupEnv("HOME"); home && !home->empty()) return *home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return "";
}

std::string DefaultDataHome() {
  std::string home = UserProfileDir();
  return home.empty() ? "" : home + "/.local/share";
}

std::string DefaultConfigHome() {
  std::string home = UserProfileDir();
  return home.empty() ? "" : home + "/.config";
}

std::vector<std::string> DefaultConfigDirs() { return {"/etc/xdg"}; }

std::string SharedProductDir() { return "/etc/tavenrick"; }

bool HostUsesWindowsPaths() { return false; }

char PathListSeparator() { return ':'; }

char PathSeparator() { return '/'; }

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace platform

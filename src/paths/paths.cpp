#include "paths/paths.h"

#include <mutex>
#include <optional>

#include "paths/file_guard.h"
#include "paths/internal/base_dirs.h"
#include "paths/internal/reset.h"
#include "pathtext/pathtext.h"
#include "platform/environment.h"
#include "platform/file_security.h"
#include "platform/fs.h"

namespace paths {
namespace {

using internal::BaseDirs;

// Process-wide state: the base directories (computed once) and the token-file override.
struct State {
  std::mutex mu;
  std::optional<BaseDirs> bases;
  std::string tokenOverride;
};

State& GetState() {
  static State state;
  return state;
}

internal::BaseInputs HostInputs() {
  internal::BaseInputs in;
  in.env = [](std::string_view name) { return platform::LookupEnv(name); };
  in.profileDir = platform::UserProfileDir();
  in.listSeparator = platform::PathListSeparator();
  in.isAbsolute = [](std::string_view p) { return platform::IsAbsolutePath(p); };
  in.defaultDataHome = platform::DefaultDataHome();
  in.defaultConfigHome = platform::DefaultConfigHome();
  in.defaultConfigDirs = platform::DefaultConfigDirs();
  return in;
}

BaseDirs Bases() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.bases) s.bases = internal::ComputeBaseDirs(HostInputs());
  return *s.bases;
}

std::string ProductDir(const std::string& base) {
  return pathtext::AppendPath(base, kProductDir);
}

// Returns `dir`, creating it (0700; under a guarded folder, changeable by administrators
// only) when it does not exist; the error names `what`.
core::Result<std::string> EnsureDir(const std::string& dir, const char* what) {
  auto exists = Exists(dir);
  if (!exists.ok()) return exists.error();
  if (*exists) return dir;
  bool guarded = false;
  for (const std::string& f : platform::GuardedFolders()) {
    guarded = guarded || IsUnderFolder(pathtext::HostPathStyle(), dir, f);
  }
  if (core::Error err = guarded ? platform::MakeGuardedDirAll(dir) : platform::MakeDirAll(dir, 0700)) {
    return core::Wrap("unable to make " + std::string(what) + " dir " + dir, err);
  }
  return dir;
}

}  // namespace

std::string DataDirPath() { return ProductDir(Bases().dataHome); }

core::Result<std::string> DataDir() { return EnsureDir(DataDirPath(), "data"); }

core::Result<std::string> ConfigHomeDir() { return EnsureDir(ConfigHomeDirPath(), "config"); }

std::string ConfigHomeDirPath() { return ProductDir(Bases().configHome); }

std::vector<std::string> ConfigSystemDir() {
  std::vector<std::string> out;
  for (const std::string& d : Bases().configDirs) out.push_back(ProductDir(d));
  return out;
}

std::string SharedDir() { return platform::SharedProductDir(); }

core::Result<std::string> LogFile(std::string_view component) {
  auto dir = DataDir();
  if (!dir.ok()) return dir.error();
  return pathtext::AppendPath(*dir, std::string(kProductDir) + std::string(component) + ".log");
}

core::Result<std::string> TokenFile(std::vector<core::Error>* refused) {
  State& s = GetState();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.tokenOverride.empty()) return s.tokenOverride;
  }
  std::vector<std::string> candidates = ConfigSystemDir();
  auto configHome = ConfigHomeDir();
  if (!configHome.ok()) return configHome.error();
  candidates.push_back(*configHome);
  auto dataDir = DataDir();
  if (!dataDir.ok()) return dataDir.error();
  candidates.push_back(*dataDir);
  candidates.push_back(SharedDir());
  for (const std::string& dir : candidates) {
    // The token name is always joined with "/"; the directory keeps its own separators.
    std::string path = pathtext::AppendPath(pathtext::HostPathStyle(), dir, kTokenFileName, '/');
    if (platform::StatPath(path).ok()) {
      if (core::Error err = CheckOwnFile(path)) {
        if (refused != nullptr) refused->push_back(err);
        continue;
      }
      std::lock_guard<std::mutex> lock(s.mu);
      s.tokenOverride = path;
      return path;
    }
  }
  return std::string();
}

void SetTokenFileOverride(std::string path) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.tokenOverride = std::move(path);
}

core::Result<bool> Exists(std::string_view path) {
  auto attrs = platform::StatPath(path);
  if (attrs.ok()) return true;
  if (attrs.error().Is(platform::ErrNotExist())) return false;
  return attrs.error();
}

void internal::ResetForTests() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.bases.reset();
  s.tokenOverride.clear();
}

}  // namespace paths

#include "scanner/internal/profiles.h"

#include <charconv>
#include <set>

#include "core/strings.h"
#include "logging/log.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "scanner/internal/state.h"

namespace scanner {

bool IsWindowsServiceProfilePath(PathStyle style, std::string_view path) {
  std::string p = core::ToLower(path);
  if (style == PathStyle::kPosix) {
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
  }
  if (p.find("\\systemprofile") != std::string::npos || p.find("\\serviceprofiles\\") != std::string::npos) {
    return true;
  }
  std::string last = core::ToLower(BaseName(PathStyle::kWindows, p));
  return last == "public" || last == "default" || last == "all users" || last == "default user";
}

core::Result<std::vector<UserHome>> ListUserHomesFromProfileList(ProfileSource& source,
                                                                 const platform::FileSystem& fs, PathStyle style) {
  if (auto err = source.Open()) return core::Wrap("unable to open profile list", err);
  auto ids = source.Entries();
  if (!ids.ok()) return core::Wrap("unable to enumerate profile list", ids.error());

  std::vector<UserHome> homes;
  std::set<std::string> taken;
  for (const std::string& id : *ids) {
    if (id == "S-1-5-18" || id == "S-1-5-19" || id == "S-1-5-20") continue;
    auto raw = source.ReadEntry(id);
    if (!raw.ok()) {
      logging::Debug("Unable to open profile list entry", {{"sid", id}, {"err", raw.error()}});
      continue;
    }
    if (raw->value.empty()) continue;
    std::string path = raw->value;
    if (raw->expandable || path.find('%') != std::string::npos) {
      auto expanded = source.Expand(path);
      if (expanded.ok()) {
        path = *expanded;
      } else {
        logging::Debug("Unable to expand profile path", {{"sid", id}, {"path", raw->value}, {"err", expanded.error()}});
      }
    }
    path = CleanPath(style, path);
    if (IsWindowsServiceProfilePath(style, path)) continue;
    auto info = fs.Stat(path);
    if (!info.ok() || info->type != platform::FileType::kDirectory) continue;
    std::string key = style == PathStyle::kWindows ? core::ToLower(path) : path;
    if (!taken.insert(key).second) continue;
    homes.push_back(UserHome{BaseName(style, path), path});
  }
  return homes;
}

core::Result<std::vector<UserHome>> ListUserHomesFromDir(const platform::FileSystem& fs, PathStyle style,
                                                         const std::string& folder) {
  auto entries = fs.ReadDir(folder);
  if (!entries.ok()) return core::Wrap("unable to read user dir '" + folder + "'", entries.error());
  std::vector<UserHome> homes;
  for (const auto& e : *entries) {
    if (e.type == platform::FileType::kDirectory) homes.push_back(UserHome{e.name, JoinPath(style, folder, e.name)});
  }
  return homes;
}

core::Result<std::vector<UserHome>> ListUserHomes(ProfileSource& source, const platform::FileSystem& fs,
                                                  PathStyle style, const std::string& usersFolder) {
  auto listed = ListUserHomesFromProfileList(source, fs, style);
  if (!listed.ok()) {
    logging::Debug("Unable to list Windows profile list. Falling back to Users directory",
                   {{"dir", usersFolder}, {"err", listed.error()}});
  }
  if (!listed.ok() || listed->empty()) return ListUserHomesFromDir(fs, style, usersFolder);
  logging::Debug("Using Windows profile paths from the registry", {{"count", listed->size()}});
  return listed;
}

core::Result<std::vector<UserHome>> ListUserHomes(const platform::FileSystem& fs, const std::string& usersFolder) {
  if (HostPathStyle() == PathStyle::kWindows) {
    RegistryProfileSource source;
    return ListUserHomes(source, fs, PathStyle::kWindows, usersFolder);
  }
  PasswdProfileSource source(fs, SystemDriveRoot());
  return ListUserHomes(source, fs, HostPathStyle(), usersFolder);
}

core::Error RegistryProfileSource::Open() {
  // Opening and enumerating the key are one call here: a failure is reported as the open's.
  auto ids = platform::RegistrySubKeys(platform::RegistryRoot::kLocalMachine, kKey);
  if (!ids.ok()) return ids.error();
  ids_ = std::move(*ids);
  return core::Error();
}

core::Result<ProfileSource::RawPath> RegistryProfileSource::ReadEntry(const std::string& id) {
  auto v = platform::RegistryReadString(platform::RegistryRoot::kLocalMachine, std::string(kKey) + "\\" + id,
                                        "ProfileImagePath");
  // A missing or unreadable value skips the entry without a record; a key that cannot be
  // opened is reported.
  if (!v.ok()) {
    if (v.error().Is(platform::ErrNotExist())) {
      auto keyThere = platform::RegistrySubKeys(platform::RegistryRoot::kLocalMachine, std::string(kKey) + "\\" + id);
      if (!keyThere.ok()) return keyThere.error();
    }
    return RawPath{};
  }
  return RawPath{v->value, v->expandable};
}

core::Result<std::string> RegistryProfileSource::Expand(const std::string& value) {
  return platform::ExpandEnvironmentReferences(value);
}

std::pair<uint64_t, uint64_t> ParseLoginDefsUIDRange(std::string_view text) {
  uint64_t lo = 1000, hi = 60000;
  for (const std::string& line : core::Split(text, "\n")) {
    std::string_view l = core::TrimSpace(line);
    if (l.empty() || l[0] == '#') continue;
    size_t sp = l.find_first_of(" \t");
    if (sp == std::string_view::npos) continue;
    std::string_view key = l.substr(0, sp);
    std::string_view val = core::TrimSpace(l.substr(sp));
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(val.data(), val.data() + val.size(), n);
    if (ec != std::errc() || ptr != val.data() + val.size()) continue;
    if (key == "UID_MIN") lo = n;
    if (key == "UID_MAX") hi = n;
  }
  return {lo, hi};
}

std::vector<std::pair<std::string, std::string>> ParsePasswd(std::string_view text, uint64_t uidMin, uint64_t uidMax) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : core::Split(text, "\n")) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = core::Split(line, ":");
    if (f.size() < 7 || f[0].empty()) continue;
    uint64_t uid = 0;
    auto [ptr, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), uid);
    if (ec != std::errc() || ptr != f[2].data() + f[2].size()) continue;
    if (uid != 0 && (uid < uidMin || uid > uidMax)) continue;
    out.emplace_back(f[0], f[5]);
  }
  return out;
}

core::Error PasswdProfileSource::Open() {
  auto passwd = fs_.ReadFile(JoinPath(PathStyle::kPosix, root_, "etc/passwd"), kMaxReadBytes);
  if (!passwd.ok()) return passwd.error();
  auto defs = fs_.ReadFile(JoinPath(PathStyle::kPosix, root_, "etc/login.defs"), kMaxReadBytes);
  auto [lo, hi] = ParseLoginDefsUIDRange(defs.ok() ? std::string_view(*defs) : std::string_view());
  homes_ = ParsePasswd(*passwd, lo, hi);
  return core::Error();
}

core::Result<std::vector<std::string>> PasswdProfileSource::Entries() {
  std::vector<std::string> ids;
  for (size_t i = 0; i < homes_.size(); ++i) ids.push_back(std::to_string(i));
  return ids;
}

core::Result<ProfileSource::RawPath> PasswdProfileSource::ReadEntry(const std::string& id) {
  size_t i = 0;
  auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), i);
  if (ec != std::errc() || ptr != id.data() + id.size() || i >= homes_.size()) {
    return core::Error::New("no account entry '" + id + "'");
  }
  const std::string& home = homes_[i].second;
  if (home.empty()) return RawPath{};
  return RawPath{JoinPath(PathStyle::kPosix, root_, home), false};
}

}  // namespace scanner

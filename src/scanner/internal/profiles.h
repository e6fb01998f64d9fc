// User profiles of the machine: the operating system's profile list first, the users
// folder when that list yields nothing. The filtering pipeline is written once over a
// profile source, so the Windows rules run (and are tested) on every host.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "scanner/internal/paths.h"

namespace platform {
class FileSystem;
}

namespace scanner {

// One user profile: the profile folder's own name (case as on disk) and its full path.
struct UserHome {
  std::string Name;
  std::string Path;

  bool operator==(const UserHome&) const = default;
};

// The operating system's list of profiles (the registry's profile list on Windows,
// the account database on POSIX).
class ProfileSource {
 public:
  struct RawPath {
    std::string value;        // the profile path as stored; empty when it has none
    bool expandable = false;  // stored as a text with environment references
  };

  virtual ~ProfileSource() = default;
  // Opens the list. Does I/O.
  [[nodiscard]] virtual core::Error Open() = 0;
  // The identifiers of the entries, in the list's order. Does I/O.
  [[nodiscard]] virtual core::Result<std::vector<std::string>> Entries() = 0;
  // The profile path of one entry; an error when the entry cannot be opened, an empty
  // value when it has no readable path. Does I/O.
  [[nodiscard]] virtual core::Result<RawPath> ReadEntry(const std::string& id) = 0;
  // `value` with its environment references expanded.
  [[nodiscard]] virtual core::Result<std::string> Expand(const std::string& value) = 0;
};

// True for service, system and template profiles: the lower-cased path contains
// "\systemprofile" or "\serviceprofiles\", or its last element is "public", "default",
// "all users" or "default user". POSIX paths are read with "/" as "\".
bool IsWindowsServiceProfilePath(PathStyle style, std::string_view path);

// The profiles of the source's list that pass the pipeline: service identifiers and
// profiles skipped, paths expanded and cleaned, existing folders only, duplicates
// dropped (without regard to case on Windows). Fails with "unable to open profile
// list: %w" or "unable to enumerate profile list: %w". Does I/O.
[[nodiscard]] core::Result<std::vector<UserHome>> ListUserHomesFromProfileList(ProfileSource& source,
                                                                               const platform::FileSystem& fs,
                                                                               PathStyle style);

// Every sub-folder of `folder` (links are not folders), in name order. Fails with
// "unable to read user dir '%s': %w". Does I/O.
[[nodiscard]] core::Result<std::vector<UserHome>> ListUserHomesFromDir(const platform::FileSystem& fs,
                                                                       PathStyle style, const std::string& folder);

// The profile list's profiles, or the users folder's when that list fails or is empty.
// Does I/O.
[[nodiscard]] core::Result<std::vector<UserHome>> ListUserHomes(ProfileSource& source, const platform::FileSystem& fs,
                                                                PathStyle style, const std::string& usersFolder);

// The same with the host's profile list (Windows: the registry's; POSIX: the account
// database under the system root, read through `fs`) over `fs`. Does I/O.
[[nodiscard]] core::Result<std::vector<UserHome>> ListUserHomes(const platform::FileSystem& fs,
                                                                const std::string& usersFolder);

// The account database as a profile source: `<root>/etc/passwd` in file order, the
// entries whose uid is 0 or within UID_MIN..UID_MAX of `<root>/etc/login.defs`
// (defaults 1000 and 60000), their home folders taken under `root`.
class PasswdProfileSource final : public ProfileSource {
 public:
  PasswdProfileSource(const platform::FileSystem& fs, std::string root) : fs_(fs), root_(std::move(root)) {}
  [[nodiscard]] core::Error Open() override;
  [[nodiscard]] core::Result<std::vector<std::string>> Entries() override;
  [[nodiscard]] core::Result<RawPath> ReadEntry(const std::string& id) override;
  [[nodiscard]] core::Result<std::string> Expand(const std::string& value) override { return value; }

 private:
  const platform::FileSystem& fs_;
  std::string root_;
  std::string passwd_;
  std::vector<std::pair<std::string, std::string>> homes_;  // account name, home
};

// The registry's profile list as a profile source: the sub-keys (security identifiers) of
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList in the
// registry's order and their "ProfileImagePath" values.
class RegistryProfileSource final : public ProfileSource {
 public:
  static constexpr const char* kKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  [[nodiscard]] core::Error Open() override;
  [[nodiscard]] core::Result<std::vector<std::string>> Entries() override { return ids_; }
  [[nodiscard]] core::Result<RawPath> ReadEntry(const std::string& id) override;
  [[nodiscard]] core::Result<std::string> Expand(const std::string& value) override;

 private:
  std::vector<std::string> ids_;
};

// Parses passwd text into (account name, home) of the accounts whose uid is 0 or in
// [uidMin, uidMax], in file order; malformed lines are passed over.
std::vector<std::pair<std::string, std::string>> ParsePasswd(std::string_view text, uint64_t uidMin, uint64_t uidMax);
// UID_MIN and UID_MAX of login.defs text, with the defaults 1000 and 60000.
std::pair<uint64_t, uint64_t> ParseLoginDefsUIDRange(std::string_view text);

}  // namespace scanner

// The WSL distributions of every user profile, read from each user's registry hive, and
// the WSL check of a lookup pass built on them: wsl.exe answers only for the account it
// runs as (as LocalSystem it lists no distributions), so it is asked only for that
// account, and only when the registry leaves the answer open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "scanner/internal/wsl.h"

namespace platform {
class RegistryHive;
class UserHives;
}  // namespace platform

namespace scanner {

class ProfileSource;

// Where a user's hive lists the distributions registered for that user.
inline constexpr char kLxssKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Lxss";

// One registered distribution: a sub-key of the Lxss key named by a GUID.
struct WSLDistribution {
  std::string id;        // the sub-key's name ("{…}")
  std::string name;      // DistributionName, as wsl.exe --list names it
  std::string basePath;  // BasePath: the folder of its file system, as stored
  std::optional<uint32_t> state;    // State, as stored
  std::optional<uint32_t> version;  // Version: 1 or 2
  bool isDefault = false;           // named by the Lxss key's DefaultDistribution

  bool operator==(const WSLDistribution&) const = default;
};

// What one hive's Lxss key holds, and the values passed over on the way.
struct LxssContents {
  std::vector<WSLDistribution> distributions;  // in the registry's order
  std::vector<std::string> passedOver;         // "VALUE of KEY: REASON", one per value
};

// The distributions of `hive`'s Lxss key. A missing key lists none. A sub-key whose
// DistributionName is missing or not a string is passed over; a value of the wrong type
// leaves its field empty; both are named in passedOver. Fails only when the Lxss key
// exists but cannot be read. Does I/O (through `hive`).
[[nodiscard]] core::Result<LxssContents> ReadLxss(const platform::RegistryHive& hive);

// One user profile's distributions.
struct UserWSL {
  std::string user;  // the profile folder's name
  std::string sid;
  bool read = false;  // false: the hive or its Lxss key could not be read
  std::vector<WSLDistribution> distributions;
};

// What the WSL check saw.
struct WSLView {
  bool running = false;        // lookups inside WSL can be made (a distribution runs)
  bool askedWsl = false;       // wsl.exe was asked
  std::vector<UserWSL> users;  // every profile of the profile list, in its order
};

// What the WSL check reads. Empty members are the host's.
struct WSLCheckOptions {
  const platform::UserHives* hives = nullptr;
  ProfileSource* profiles = nullptr;  // the registry's profile list
  CommandRunner run;                  // runs "wsl" (the scanner's runner)
};

// The WSL check of a lookup pass. Without a registry: IsWSLRunning, as wsl.exe answers.
// With one: every profile's distributions from its hive (a hive or value that cannot be
// read is a debug record naming the user, and costs only that user); then IsWSLRunning
// only when the process runs as a user account of the profile list with distributions
// registered or an unreadable hive, or as an account outside that list that is not a
// service account; LocalSystem and the service accounts, whose wsl.exe lists nothing,
// answer false. Blocks (registry, wsl.exe).
WSLView CheckWSL(const core::Context& ctx, const WSLCheckOptions& options = {});

}  // namespace scanner

// Facts about the machine and the running process that a discover run reports:
// host name, machine identifier, current account, executable path.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

// The machine's host name. Errors name the failed call.
[[nodiscard]] core::Result<std::string> HostName();

// The machine identifier, trimmed. POSIX: the first of etc/machine-id,
// var/lib/dbus/machine-id and the firmware's product UUID (sys/class/dmi/id/product_uuid,
// readable by root only on most machines) under `systemRoot` ("/" for the host) that
// is readable and not empty. Fails naming every file tried with its reason. Does I/O.
[[nodiscard]] core::Result<std::string> MachineID(std::string_view systemRoot = "/");

// The effective user's account name (POSIX has no domain part). Fails when the
// account database has no entry for the user.
[[nodiscard]] core::Result<std::string> CurrentUserName();

// The facts above that a report's header names, as one object: the host's
// (LocalMachine) in production, a fake in tests.
class MachineFacts {
 public:
  virtual ~MachineFacts() = default;
  // As HostName.
  [[nodiscard]] virtual core::Result<std::string> HostName() const = 0;
  // As MachineID.
  [[nodiscard]] virtual core::Result<std::string> MachineID(std::string_view systemRoot) const = 0;
  // As CurrentUserName.
  [[nodiscard]] virtual core::Result<std::string> CurrentUserName() const = 0;
};

// The host's facts through the functions above. Thread-safe.
const MachineFacts& LocalMachine();

// The absolute path of the running executable.
[[nodiscard]] core::Result<std::string> ExecutablePath();

// Makes `path` absolute against the current working directory (no I/O beyond it).
[[nodiscard]] core::Result<std::string> AbsolutePath(const std::string& path);

// Starts a detached shell (new session, standard streams on the null device) that,
// in up to 30 rounds about a second apart, removes the directory tree `dir` and the
// file `exe`, ending once neither exists. Both paths reach the shell as positional
// parameters, never inside the script text. Returns once the shell has started (or
// failed to start); never waits for the removal.
[[nodiscard]] core::Error StartRemovalShell(const std::string& dir, const std::string& exe);

}  // namespace platform

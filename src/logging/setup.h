// Set-up of the process-wide logger: destination (standard error or the rotating log
// file behind the colour stripper), level, and the records that open every log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "logging/log.h"
#include "logging/rotating_file.h"

namespace logging {

using CloseFunc = std::function<core::Error()>;

// Installs a new process-wide logger: level from `levelText`; destination standard
// error when `noLogFile`, else the log file paths::LogFile(component) (also standard
// error first when a console is attached). A log file that cannot be set up is
// reported once ("Unable to override stderr") and standard error is used. Logs
// "Logging to file" (unless `noLogFile`) and "Time zone". Returns the function that
// closes this call's log file (a no-op for standard error). Does I/O; never throws.
CloseFunc Configure(std::string_view levelText, bool noLogFile, std::string_view component);

// "Debug", "Info", "Warn" or "Error" for a level text (case-insensitive: debug and
// trace, info and anything unknown, warn, error and fatal). Pure.
std::string StringToLogLevel(std::string_view text);

// The level Configure sets for a level text (same table as StringToLogLevel). Pure.
Level LevelFromText(std::string_view text);

// The process-wide level variable read by every handler Configure installs.
std::shared_ptr<LevelVar> ProcessLevel();

// The rotating log file with the program's settings (10 MB, 3 backups, 28 days, UTC
// stamps, no compression), after creating the path's directory (0750). Fails with
// "unable to create log directory: %w". Does I/O.
[[nodiscard]] core::Result<std::shared_ptr<RotatingFile>> NewRotatingFile(const std::string& path);

// A writer that sends each record to `console` and then to `file`; a failed console
// write keeps the record from the file and is the result.
Writer NewFanOutWriter(Writer console, Writer file);

// An offset from UTC in seconds as sign, whole hours, ":" and two-digit minutes
// (+1:00, -5:00, +5:30, -3:30, +0:00). Pure.
std::string FormatUTCOffset(int offsetSeconds);

// The local time zone now: its abbreviation (such as CET) and offset from UTC in seconds.
struct ZoneInfo {
  std::string abbreviation;
  int offsetSeconds = 0;
};
ZoneInfo LocalZone();

}  // namespace logging

#include "logging/setup.h"

#include <cstdlib>
#include <ctime>
#include <exception>

#include "core/strings.h"
#include "logging/ansi_writer.h"
#include "paths/paths.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/localtime.h"

namespace logging {
namespace {

struct Destination {
  Writer writer;
  CloseFunc close;
};

CloseFunc NoClose() {
  return [] { return core::Error(); };
}

}  // namespace

Level LevelFromText(std::string_view text) {
  const std::string t = core::ToLower(text);
  if (t == "debug" || t == "trace") return Level::kDebug;
  if (t == "warn") return Level::kWarn;
  if (t == "error" || t == "fatal") return Level::kError;
  return Level::kInfo;
}

std::string StringToLogLevel(std::string_view text) {
  switch (LevelFromText(text)) {
    case Level::kDebug: return "Debug";
    case Level::kWarn: return "Warn";
    case Level::kError: return "Error";
    default: return "Info";
  }
}

std::shared_ptr<LevelVar> ProcessLevel() {
  static const std::shared_ptr<LevelVar> level = std::make_shared<LevelVar>(Level::kInfo);
  return level;
}

core::Result<std::shared_ptr<RotatingFile>> NewRotatingFile(const std::string& path) {
  std::string dir;
  if (size_t slash = path.find_last_of(std::string("/") + platform::PathSeparator()); slash != std::string::npos) {
    dir = path.substr(0, slash);
  }
  if (!dir.empty()) {
    if (core::Error err = platform::MakeDirAll(dir, 0750)) return core::Wrap("unable to create log directory", err);
  }
  RotatingFileOptions opts;
  opts.filename = path;
  opts.maxSizeMB = 10;
  opts.maxBackups = 3;
  opts.maxAgeDays = 28;
  opts.localTime = false;
  opts.compress = false;
  return std::make_shared<RotatingFile>(std::move(opts));
}

Writer NewFanOutWriter(Writer console, Writer file) {
  return [console = std::move(console), file = std::move(file)](std::string_view bytes) -> core::Error {
    if (core::Error err = console(bytes)) return err;
    return file(bytes);
  };
}

std::string FormatUTCOffset(int offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  const int abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  const int hours = abs / 3600;
  const int minutes = (abs % 3600) / 60;
  std::string out(1, sign);
  out += std::to_string(hours);
  out += ':';
  if (minutes < 10) out += '0';
  out += std::to_string(minutes);
  return out;
}

ZoneInfo LocalZone() {
  const platform::Zone zone = platform::CurrentZone();
  return ZoneInfo{zone.abbreviation, zone.offsetSeconds};
}

CloseFunc Configure(std::string_view levelText, bool noLogFile, std::string_view component) {
  Destination dest{WriteStderr, NoClose()};
  std::string logPath;
  if (!noLogFile) {
    core::Error err;
    std::shared_ptr<RotatingFile> file;
    auto path = paths::LogFile(component);
    if (path.ok()) {
      logPath = *path;
      auto made = NewRotatingFile(logPath);
      if (made.ok()) {
        file = *made;
      } else {
        err = made.error();
      }
    } else {
      // The data directory could not be made; logging must not stop the program.
      logPath = paths::DataDirPath() + platform::PathSeparator() + std::string(paths::kProductDir) +
                std::string(component) + ".log";
      err = path.error();
    }
    if (file) {
      Writer toFile = NewAnsiWriter([file](std::string_view bytes) { return file->Write(bytes).err; });
      dest.writer = platform::HasConsole() ? NewFanOutWriter(WriteStderr, toFile) : toFile;
      dest.close = [file] { return file->Close(); };
    } else {
      Default()->Error("Unable to override stderr", {{"err", err}});
    }
  }

  std::shared_ptr<LevelVar> level = ProcessLevel();
  level->Set(LevelFromText(levelText));
  // Colours for a person at a terminal; the file's copy is stripped of them in any case.
  SetDefault(Logger(NewTextHandler(dest.writer, level, StderrColours())));

  if (!noLogFile) Info("Logging to file", {{"path", logPath}});
  ZoneInfo zone = LocalZone();
  Info("Time zone", {{"abbreviation", zone.abbreviation}, {"UTC", FormatUTCOffset(zone.offsetSeconds)}});
  return dest.close;
}

}  // namespace logging

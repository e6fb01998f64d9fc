#include "app/initializer.h"
#include "logging/setup.h"
#include "paths/file_guard.h"
#include "paths/paths.h"

namespace app {

InitDeps DefaultInitDeps() {
  InitDeps d;
  d.configureLogging = [](std::string_view level, bool noLogFile, std::string_view component) {
    (void)logging::Configure(level, noLogFile, component);  // the discover command configures again
  };
  d.configSystemDirs = [] { return paths::ConfigSystemDir(); };
  d.configHomeDir = [] { return paths::ConfigHomeDir(); };
  d.dataDir = [] { return paths::DataDir(); };
  d.configHomeDirPath = [] { return paths::ConfigHomeDirPath(); };
  d.dataDirPath = [] { return paths::DataDirPath(); };
  d.sharedDir = [] { return paths::SharedDir(); };
  d.env = ProcessEnvironment();
  d.guardFile = [](const std::string& path) { return paths::CheckOwnFile(path); };
  return d;
}

}  // namespace app

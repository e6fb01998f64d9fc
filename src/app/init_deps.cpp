#include "app/initializer.h"
#include "app/internal/standin.h"

namespace app {

InitDeps DefaultInitDeps() {
  InitDeps d;
  d.configureLogging = [](std::string_view level, bool noLogFile, std::string_view component) {
    standin::ConfigureLogging(level, noLogFile, component);
  };
  d.configSystemDirs = [] { return standin::ConfigSystemDir(); };
  d.configHomeDir = [] { return standin::ConfigHomeDir(); };
  d.dataDir = [] { return standin::DataDir(); };
  d.sharedDir = [] { return standin::SharedDir(); };
  d.env = ProcessEnvironment();
  return d;
}

}  // namespace app

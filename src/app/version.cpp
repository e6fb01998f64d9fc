#include "app/version.h"

#include "logging/log.h"
#include "platform/host_info.h"

#ifndef DISCOVERY_VERSION
#define DISCOVERY_VERSION ""
#endif
#ifndef DISCOVERY_VERSION_NUMERIC
#define DISCOVERY_VERSION_NUMERIC ""
#endif
#ifndef DISCOVERY_GIT_TAG
#define DISCOVERY_GIT_TAG ""
#endif
#ifndef DISCOVERY_GIT_SHA
#define DISCOVERY_GIT_SHA ""
#endif
#ifndef DISCOVERY_GIT_BRANCH
#define DISCOVERY_GIT_BRANCH ""
#endif
#ifndef DISCOVERY_BUILD_DATE
#define DISCOVERY_BUILD_DATE ""
#endif

namespace app::version {

const BuildInfo& Build() {
  static const BuildInfo info = [] {
    BuildInfo b{DISCOVERY_VERSION,    DISCOVERY_VERSION_NUMERIC, DISCOVERY_GIT_TAG,
                DISCOVERY_GIT_SHA,    DISCOVERY_GIT_BRANCH,      DISCOVERY_BUILD_DATE};
    if (b.gitTag.empty()) b.gitTag = "dev";
    return b;
  }();
  return info;
}

std::string Format(std::string_view name, const BuildInfo& info, std::string_view toolchain, std::string_view os,
                   std::string_view arch) {
  std::string tag = info.gitTag.empty() ? "dev" : info.gitTag;
  std::string out;
  out.append(name).append("\n\n");
  out.append("version:\t").append(info.version).append("\n\n");
  out.append("tag:\t").append(tag).append("\n");
  out.append("sha:\t").append(info.gitSha).append("\n");
  out.append("branch:\t").append(info.gitBranch).append("\n");
  out.append("date:\t").append(info.buildDate).append("\n");
  out.append("compiler:\t").append(toolchain).append("\n");
  out.append("os:\t").append(os).append("\n");
  out.append("arch:\t").append(arch);
  return out;
}

std::string String(std::string_view name) {
  return Format(name, Build(), platform::Toolchain(), platform::OSName(), platform::ArchName());
}

void Log(std::string_view name) {
  const BuildInfo& b = Build();
  logging::Info("Version", {{"name", name},
                            {"version", b.version},
                            {"numeric-version", b.versionNumeric},
                            {"tag", b.gitTag},
                            {"branch", b.gitBranch},
                            {"sha", b.gitSha}});
}

}  // namespace app::version

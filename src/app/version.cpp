#include "app/version.h"

#include "logging/log.h"
#include "platform/host_info.h"

namespace app::version {

const BuildInfo& Build() {
  static const BuildInfo info = [] {
    BuildInfo b = core::Build();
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

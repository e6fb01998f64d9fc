#include "core/build_info.h"

// Set on this file alone by the build (src/core/CMakeLists.txt), so a new commit
// recompiles one file.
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

namespace core {

const BuildInfo& Build() {
  static const BuildInfo info{DISCOVERY_VERSION,   DISCOVERY_VERSION_NUMERIC, DISCOVERY_GIT_TAG,
                              DISCOVERY_GIT_SHA,   DISCOVERY_GIT_BRANCH,      DISCOVERY_BUILD_DATE};
  return info;
}

}  // namespace core

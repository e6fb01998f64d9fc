#include "app/discover.h"

namespace app {

core::Error RunDiscover(const core::Context&, const Store&) { return core::Error(); }

}  // namespace app

// The discover command's body.
#pragma once

#include "app/store.h"
#include "core/context.h"
#include "core/error.h"

namespace app {

// Runs one discovery with the store's settings until done or `ctx` ends. Returns the
// run's error; a cancelled run is not an error. Blocks.
[[nodiscard]] core::Error RunDiscover(const core::Context& ctx, const Store& store);

}  // namespace app

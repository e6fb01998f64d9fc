// Saving a copy of a proxy auto-config script.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace diagnostics {

// Downloads `pacURL` with a plain client (environment proxy, default verification,
// redirects followed) and writes the body, whatever the status, to `destPath`. Blocks
// until done or `ctx` ends. Fails with "unable to get PAC from url '%s': ...",
// "unable to create file '%s': ..." or "unable to copy PAC contents to file '%s': ...";
// no file is created when no response arrives.
[[nodiscard]] core::Error SavePAC(const core::Context& ctx, const std::string& pacURL, const std::string& destPath);

}  // namespace diagnostics

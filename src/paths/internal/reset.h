// Resetting the process-wide state of paths, for tests that change the environment.
#pragma once

namespace paths::internal {

// Forgets the computed base directories and the token-file override, so the next call
// computes them again from the current environment.
void ResetForTests();

}  // namespace paths::internal

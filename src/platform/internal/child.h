// The parts of RunChild that are the same on every OS, and the per-OS start of a child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "platform/child_process.h"

namespace platform::internal {

// Windows only: the OEM code page of the system locale, in which console programs write
// (GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE)); the process's
// OEM page when that cannot be read, 437 when that is UTF-8. No file I/O.
unsigned SystemOemCodePage();

// Implemented per OS: the path of the program `program` names (as given when it holds a
// separator, else its match in PATH). Fails with "exec: ..." errors. Does I/O.
[[nodiscard]] core::Result<std::string> LookPath(const std::string& program);

// Implemented per OS: the rest of RunChild once the program is found at `path`: starts
// it, captures its outputs and waits for it.
ChildResult StartAndWait(const core::Context& ctx, const ChildOptions& opts, const std::string& path);

// Appends `data` to `sink` as far as `sink` stays within `cap` bytes; the rest is dropped.
void AppendCapped(std::string* sink, const char* data, size_t n, size_t cap);

// The error of a child killed before it ended: the context's error when the context
// ended, else "signal: killed".
core::Error KilledChildError(const core::Context& ctx);

// Records the exit status of a child that ended on its own; a non-zero status is also
// the error "exit status N".
void SetExitStatus(ChildResult* result, int64_t status);

}  // namespace platform::internal

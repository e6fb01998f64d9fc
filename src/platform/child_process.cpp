#include "platform/child_process.h"

#include <algorithm>

#include "platform/internal/child.h"

namespace platform {

ChildResult RunChild(const core::Context& ctx, const ChildOptions& opts) {
  ChildResult result;
  if (auto err = ctx.Err()) {
    result.err = err;
    return result;
  }
  auto path = internal::LookPath(opts.program);
  if (!path.ok()) {
    result.err = path.error();
    return result;
  }
  return internal::StartAndWait(ctx, opts, *path);
}

namespace internal {

void AppendCapped(std::string* sink, const char* data, size_t n, size_t cap) {
  size_t room = cap > sink->size() ? cap - sink->size() : 0;
  sink->append(data, std::min(room, n));
}

core::Error KilledChildError(const core::Context& ctx) {
  return ctx.Err() ? ctx.Err() : core::Error::New("signal: killed");
}

void SetExitStatus(ChildResult* result, int64_t status) {
  result->exitCode = int(status);
  if (status != 0) result->err = core::Error::New("exit status " + std::to_string(status));
}

}  // namespace internal
}  // namespace platform

// Retry-After values as a backend sends them: read against a fixed instant, the result
// is nothing or a wait from zero to a day, and the decision it feeds stays within the
// budget whatever the value.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "backend/retry_policy.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzing::AsText(data, size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797552000));
  const std::optional<core::Duration> hint = backend::ParseRetryAfter(text, now);
  if (hint) {
    fuzzing::Check(*hint >= core::Duration::zero() && *hint <= backend::kMaxRetryAfter,
                   "a Retry-After reads as a wait from zero to a day");
  }
  const backend::RetryPolicy policy;
  const backend::RetryDecision d = backend::Decide(
      policy, {3, backend::AttemptClass::kRetryable, hint, std::chrono::minutes(14)}, [] { return 1.0; });
  fuzzing::Check(d.retry && d.pause <= std::chrono::minutes(1), "no pause passes the end of the budget");
  return 0;
}

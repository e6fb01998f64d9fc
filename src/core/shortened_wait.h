// Waits that tests may shorten: the retry pauses and time limits of network requests
// last seconds, and an end-to-end test that proves a retry or a timeout would spend
// most of its time asleep. An environment variable names a shorter wait; it can never
// make a wait longer, so a stray value in production cannot hold a run back.
#pragma once

#include <optional>
#include <string_view>

#include "core/duration.h"

namespace core {

// Retry pause of every backend request (normally 3 s).
inline constexpr const char* kRetryPauseEnv = "TAVENRICK_TEST_RETRY_PAUSE";
// Per-attempt time limit of every backend request (normally 15 s).
inline constexpr const char* kAttemptTimeoutEnv = "TAVENRICK_TEST_ATTEMPT_TIMEOUT";
// Time limit of the TLS handshake of the connection diagnostics (normally 5 s).
inline constexpr const char* kTLSCheckTimeoutEnv = "TAVENRICK_TEST_TLS_TIMEOUT";

// The wait that `text` names in place of `normal`: its duration when it parses and lies
// in (0, normal], else `normal`. Pure.
Duration ShortenedWait(std::optional<std::string_view> text, Duration normal);

}  // namespace core

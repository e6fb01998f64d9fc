// The discovery report's POST to the backend, one attempt and the retried form.
#pragma once

#include <chrono>

#include "backend/protocol.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace backend {
struct AgentDiscovery;
}  // namespace backend

namespace scanner {

struct ScanState;

// The time limit of one discovery post.
inline constexpr core::Duration kDiscoveryAttemptTimeout = std::chrono::seconds(15);
// Posts `report` once to the Scanner's backend with the current token. Succeeds on
// 200 or 204; fails with "unable to encode agentDiscovery: ...", "unable to build
// request: ...", "unable to send request: ...", "forbidden: BODY" / "unauthorized:
// BODY" (sentinels attached) or "invalid status code. must be 200, got N: BODY".
// Blocks (network, at most 15 s).
[[nodiscard]] core::Error Send(const ScanState& s, const core::Context& ctx, const backend::AgentDiscovery& report);

// Posts `report` under `rule` (the retry policy and its budget) until it is accepted.
// Returns no error on success and also when `ctx` was cancelled during a post; returns
// a refusal (403, 401) unchanged at once; otherwise "unable to send the agent
// discovery to backend: ..." with the last failure. Logs "Retry attempt failed" with
// "error", "attempt" and "pause" after each failure. Blocks (network, pauses).
[[nodiscard]] core::Error SendAgentDiscovery(const ScanState& s, const core::Context& ctx,
                                             const backend::AgentDiscovery& report, const backend::RetryRule& rule);

}  // namespace scanner

// Sending a log bundle archive to the backend.
#pragma once

#include <memory>
#include <string>

#include "backend/http_client.h"
#include "backend/protocol.h"
#include "core/context.h"
#include "core/error.h"
#include "logging/bundle.h"

namespace backend {

// Reads the archive at `archivePath` and posts it as one LogBundle (name = the file's
// name, host = `hostname`, type "Agent", data = the whole file) to `backendURL` +
// "/_quorvel/logbundle", attempts of at most 120 s each under `rule` (the retry
// policy and its budget). Returns ErrForbidden() or ErrUnauthorized() as such at once on
// 403/401; otherwise the last attempt's error ("unable to send request: ...", "invalid
// status code. must be 204, got %d: %s"), or "unable to open file '%s': ...", "unable
// to read contents of file '%s': ...", "unable to encode log bundle: ..." before any
// request. The file is never changed. Blocks; does file and network I/O.
[[nodiscard]] core::Error UploadLogBundle(const core::Context& ctx, const std::string& discoveryUser,
                                          const std::string& archivePath, const std::string& hostname,
                                          const Client& client, const std::string& backendURL,
                                          const std::string& token,
                                          const RetryRule& rule = PingRetryRule(RunRetryPolicy()));

// Where and how the uploader sends bundles.
struct LogBundleUploadOptions {
  std::shared_ptr<const Client> client;  // kept alive by the uploader
  std::string backendURL;
  std::string token;
  RetryRule retry = PingRetryRule(RunRetryPolicy());
};

// The uploader logging::Save calls: UploadLogBundle with the options' address, token,
// client and retry rule. No I/O until called.
logging::LogBundleUploader NewLogBundleUploader(LogBundleUploadOptions options);

}  // namespace backend

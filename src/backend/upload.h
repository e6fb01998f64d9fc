// Sending a log bundle archive to the backend.
#pragma once

#include <memory>
#include <string>

#include "backend/http_client.h"
#include "core/context.h"
#include "core/error.h"
#include "logging/bundle.h"

namespace backend {

// Reads the archive at `archivePath` and posts it as one LogBundle (name = the file's
// name, host = `hostname`, type "Agent", data = the whole file) to `backendURL` +
// "/_quorvel/logbundle", up to four attempts of at most 120 s each with a pause of 3 s
// after every failure. Returns ErrForbidden() or ErrUnauthorized() as such at once on
// 403/401; otherwise the last attempt's error ("unable to send request: ...", "invalid
// status code. must be 204, got %d: %s"), or "unable to open file '%s': ...", "unable
// to read contents of file '%s': ...", "unable to encode log bundle: ..." before any
// request. The file is never changed. Blocks; does file and network I/O.
[[nodiscard]] core::Error UploadLogBundle(const core::Context& ctx, const std::string& discoveryUser,
                                          const std::string& archivePath, const std::string& hostname,
                                          const Client& client, const std::string& backendURL,
                                          const std::string& token);

// The uploader logging::Save calls: UploadLogBundle to `backendURL` with `token` through
// `client`, which the uploader keeps alive.
logging::LogBundleUploader NewLogBundleUploader(std::shared_ptr<const Client> client, std::string backendURL,
                                                std::string token);

}  // namespace backend

// The log bundle: the agent's log, configuration, proxy auto-config and diagnostic
// files packed into one tar.gz or ZIP archive under a single top folder, optionally
// uploaded to the backend and then removed.
#pragma once

#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace logging {

// Sends the archive at `archivePath` to the backend: (context, value of the discovery
// user header, archive path, host name); the uploader carries the backend's address and
// credentials. Blocks; returns the upload's error.
using LogBundleUploader = std::function<core::Error(const core::Context& ctx, const std::string& user,
                                                    const std::string& archivePath, const std::string& hostname)>;

// What to pack, where, and what to do with the archive.
struct SaveOptions {
  std::string path = {};     // where to create the archive; its extension selects the format
  bool upload = false;       // upload the archive through `uploader`, then remove it
  std::string hostname = {};   // the host name the upload names
  std::string user = {};       // the discovery user header of the upload
  std::string logDir = {};     // the agent's log folder, collected with the configuration folders
  std::string extraFile = {};  // one more file to pack; "" for none
  LogBundleUploader uploader = {};
};

// Collects the *.yaml, *.log, *.pac and *.xml files of the system configuration
// directories, the configuration home directory, `opts.logDir` and the shared directory
// (plus `opts.extraFile` when not empty), packs them into `opts.path` and, with
// `opts.upload`, uploads the archive through `opts.uploader` and removes it. Returns the
// archive's path, empty once uploaded and removed. Fails with "unable to find log files
// to save", "unsupported file extension: %s", an archive error, "unable to upload log
// bundle '%s': ..." (the archive stays) or "unable to remove temp log bundle '%s': ...".
// Blocks; does file and network I/O.
[[nodiscard]] core::Result<std::string> Save(const core::Context& ctx, const SaveOptions& opts);

}  // namespace logging

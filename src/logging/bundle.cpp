#include "logging/bundle.h"

#include <utility>
#include <vector>

#include "logging/internal/bundle_archive.h"
#include "logging/internal/bundle_members.h"
#include "pathtext/pathtext.h"
#include "platform/fs.h"

namespace logging {

core::Result<std::string> Save(const core::Context& ctx, const SaveOptions& opts) {
  auto dirs = internal::BundleDirectories(opts.logDir);
  if (!dirs.ok()) return dirs.error();
  std::vector<std::string> files = internal::CollectLogFiles(*dirs, opts.extraFile);
  if (files.empty()) return core::Error::New("unable to find log files to save");

  const pathtext::PathStyle style = pathtext::HostPathStyle();
  const internal::ArchivePlan plan = internal::PlanArchive(opts.path, style);
  if (!plan.format) return core::Error::New("unsupported file extension: " + plan.extension);
  core::Result<std::string> archive = internal::CreateArchive(
      {.path = plan.path, .top = plan.top, .files = std::move(files), .format = *plan.format, .style = style});
  if (!archive.ok() || !opts.upload) return archive;

  const std::string& path = archive.value();
  if (!opts.uploader) return core::Error::New("unable to upload log bundle '" + path + "': no uploader");
  if (core::Error err = opts.uploader(ctx, opts.user, path, opts.hostname)) {
    return core::Wrap("unable to upload log bundle '" + path + "'", err);
  }
  if (core::Error err = platform::RemovePath(path)) {
    return core::Wrap("unable to remove temp log bundle '" + path + "'", err);
  }
  return std::string();
}

}  // namespace logging

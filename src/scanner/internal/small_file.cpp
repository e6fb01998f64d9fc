#include "scanner/internal/small_file.h"

#include "logging/log.h"
#include "scanner/internal/state.h"

namespace scanner {

bool PassOverReadError(const core::Error& err) {
  return platform::IsNotExistOrPermission(err) || err.Is(platform::ErrNotRegular()) ||
         err.Is(platform::ErrTooLarge());
}

SmallFile ReadSmallFile(const platform::FileSystem& fs, const std::string& path, internal::LinkRule* links) {
  SmallFile out;
  auto info = fs.Lstat(path);
  if (!info.ok()) {
    if (platform::IsNotExistOrPermission(info.error())) return out;
    out.step = SmallFile::Step::kStatFailed;
    out.err = info.error();
    return out;
  }
  if (info->type == platform::FileType::kSymlink) {
    internal::LinkRule kindsOnly;
    auto target = (links != nullptr ? *links : kindsOnly).Follow(fs, path);
    if (!target) return out;
    info = *target;
  }
  if (info->type != platform::FileType::kRegular) {
    logging::Debug("Not a regular file. Skipping...", {{"path", path}});
    return out;
  }
  if (info->size > kMaxReadBytes) {
    logging::Debug("File too large. Skipping...", {{"path", path}, {"size", info->size}});
    return out;
  }
  auto data = fs.ReadFile(path, kMaxReadBytes);
  if (!data.ok()) {
    if (data.error().Is(platform::ErrTooLarge())) {
      logging::Debug("File too large. Skipping...", {{"path", path}, {"size", info->size}});
      return out;
    }
    if (PassOverReadError(data.error())) return out;
    out.step = SmallFile::Step::kReadFailed;
    out.err = data.error();
    return out;
  }
  out.step = SmallFile::Step::kRead;
  out.content = std::move(*data);
  return out;
}

}  // namespace scanner

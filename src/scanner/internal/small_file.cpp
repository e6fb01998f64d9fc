#include "scanner/internal/small_file.h"

#include "core/strings.h"
#include "logging/log.h"
#include "scanner/internal/state.h"

namespace scanner {
namespace {

void WarnTooLarge(const std::string& path, uint64_t size) {
  logging::Warn("File too large. Skipping...", {{"path", path}, {"size", size}, {"limit", kMaxDocumentBytes}});
}

}  // namespace

bool DecodeDocumentText(std::string& bytes, uint64_t maxBytes) {
  auto starts = [&](std::string_view mark) { return std::string_view(bytes).substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) {
    bytes.erase(0, 3);
    return true;
  }
  const bool little = starts("\xFF\xFE");
  if (!little && !starts("\xFE\xFF")) return true;
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return little ? char16_t(a | b << 8) : char16_t(b | a << 8);
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 1; i < units; ++i) {
    const char16_t u = unit(i);
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      c = 0xFFFD;
    }
    core::AppendUTF8(out, c);
    if (out.size() > maxBytes) return false;
  }
  bytes = std::move(out);
  return true;
}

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
  if (info->size > kMaxDocumentBytes) {
    WarnTooLarge(path, info->size);
    return out;
  }
  auto data = fs.ReadFile(path, kMaxDocumentBytes);
  if (!data.ok()) {
    if (data.error().Is(platform::ErrTooLarge())) {
      WarnTooLarge(path, info->size);
      return out;
    }
    if (PassOverReadError(data.error())) return out;
    out.step = SmallFile::Step::kReadFailed;
    out.err = data.error();
    return out;
  }
  if (!DecodeDocumentText(*data, kMaxDocumentBytes)) {
    WarnTooLarge(path, data->size());
    return out;
  }
  out.step = SmallFile::Step::kRead;
  out.content = std::move(*data);
  return out;
}

}  // namespace scanner

#include <windows.h>

#include <algorithm>

#include "platform/fs.h"
#include "platform/input_file.h"
#include "platform/internal/os_error.h"
#include "platform/internal/read_file.h"
#include "platform/internal/unique_handle.h"
#include "platform/internal/wide.h"

namespace platform {
namespace {

using internal::OsError;

// Symbolic links and junctions (mount points): the reparse points that redirect a name
// elsewhere and are never followed by a walk. Other reparse points (cloud placeholders,
// deduplicated files) are the files or folders they stand for.
bool IsNameSurrogate(DWORD attrs, DWORD tag) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

FileType TypeOf(DWORD attrs, DWORD tag, bool followed) {
  if (!followed && IsNameSurrogate(attrs, tag)) return FileType::kSymlink;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return FileType::kDirectory;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return FileType::kOther;
  return FileType::kRegular;
}

// Paths that name no file: wildcards would list a folder instead of naming one entry.
// (The "?" of a verbatim prefix "\\?\" is no wildcard.)
bool Unnameable(const std::string& path) {
  size_t from = path.rfind("\\\\?\\", 0) == 0 ? 4 : 0;
  return path.find_first_of("*?", from) != std::string::npos;
}

core::Result<FileInfo> StatHandle(const std::string& op, const std::string& path, DWORD flags, bool followed) {
  auto wide = internal::WidePath(path);
  if (!wide || Unnameable(path)) return OsError(op, path, ERROR_FILE_NOT_FOUND);
  HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError(op, path, GetLastError());
  internal::UniqueHandle owner(h);
  FileInfo info;
  DWORD type = GetFileType(h);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION bhi{};
  if (type != FILE_TYPE_DISK) {
    info.type = FileType::kOther;
    return info;
  }
  if (!GetFileInformationByHandle(h, &bhi)) return OsError(op, path, GetLastError());
  if (!followed && (bhi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) tag.ReparseTag = 0;
  }
  info.type = TypeOf(bhi.dwFileAttributes, tag.ReparseTag, followed);
  info.size = info.type == FileType::kRegular ? (uint64_t(bhi.nFileSizeHigh) << 32) | bhi.nFileSizeLow : 0;
  return info;
}

class WinFileSystem final : public FileSystem {
 public:
  core::Result<FileInfo> Stat(const std::string& path) const override { return StatHandle("stat", path, 0, true); }

  core::Result<FileInfo> Lstat(const std::string& path) const override {
    return StatHandle("lstat", path, FILE_FLAG_OPEN_REPARSE_POINT, false);
  }

  core::Result<std::vector<DirEntry>> ReadDir(const std::string& path) const override {
    if (Unnameable(path)) return OsError("open", path, ERROR_FILE_NOT_FOUND);
    auto wide = internal::WidePath(path);
    if (!wide) return OsError("open", path, ERROR_FILE_NOT_FOUND);
    std::wstring pattern = *wide;
    if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};  // an empty drive root
      // A plain file in place of the folder reads as "not a folder", like ENOTDIR.
      return OsError("open", path, e);
    }
    std::vector<DirEntry> entries;
    DWORD err = 0;
    do {
      std::wstring_view name(fd.cFileName);
      if (name == L"." || name == L"..") continue;
      DirEntry entry;
      entry.name = internal::Narrow(name);
      entry.type = TypeOf(fd.dwFileAttributes, fd.dwReserved0, false);
      entries.push_back(std::move(entry));
    } while (FindNextFileW(h, &fd));
    err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return OsError("readdirent", path, err);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  core::Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) const override {
    return internal::ReadRegularFile(path, maxBytes);
  }
};

}  // namespace

const FileSystem& LocalFileSystem() {
  static const WinFileSystem fs;
  return fs;
}

bool HostUsesWindowsPaths() { return true; }

core::Error RemovePath(std::string_view path) {
  const std::string p(path);
  auto wide = internal::WidePath(p);
  if (!wide || Unnameable(p)) return OsError("remove", p, ERROR_FILE_NOT_FOUND);
  // A read-only file cannot be deleted on Windows: the attribute goes first, as removal
  // on POSIX ignores the file's own mode.
  const DWORD attrs = GetFileAttributesW(wide->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return OsError("remove", p, GetLastError());
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(wide->c_str())) return OsError("remove", p, GetLastError());
    return core::Error();
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) (void)SetFileAttributesW(wide->c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileW(wide->c_str())) return OsError("remove", p, GetLastError());
  return core::Error();
}

}  // namespace platform

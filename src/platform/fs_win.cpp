#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/fs.h"
#include "platform/internal/file_handles.h"
#include "platform/internal/make_dir.h"
#include "platform/internal/os_error.h"
#include "platform/internal/read_file.h"
#include "platform/internal/unique_handle.h"
#include "platform/internal/wide.h"

namespace platform {
namespace {

using internal::OsError;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDiff = 116444736000000000LL;

bool IsSlash(char c) { return c == '\\' || c == '/'; }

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

  core::Result<std::string> FinalPath(const std::string& path) const override {
    auto wide = internal::WidePath(path);
    if (!wide) return OsError("realpath", path, ERROR_FILE_NOT_FOUND);
    HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return OsError("realpath", path, GetLastError());
    internal::UniqueHandle owner(h);
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return OsError("realpath", path, GetLastError());
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(n);
    }
    std::wstring_view resolved(buf);
    // "\\?\C:\x" is "C:\x"; "\\?\UNC\host\share" is "\\host\share".
    if (resolved.substr(0, 8) == L"\\\\?\\UNC\\") return "\\\\" + internal::Narrow(resolved.substr(8));
    if (resolved.substr(0, 4) == L"\\\\?\\") resolved.remove_prefix(4);
    return internal::Narrow(resolved);
  }
};

}  // namespace

const FileSystem& LocalFileSystem() {
  static const WinFileSystem fs;
  return fs;
}

core::Result<PathAttributes> StatPath(std::string_view path) {
  std::string p(path);
  auto w = internal::WidePath(p);
  if (!w) return OsError("stat", p, ERROR_FILE_NOT_FOUND);
  // Opened with links followed, like stat.
  HANDLE h = CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("stat", p, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(h, &info);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return OsError("stat", p, e);
  PathAttributes a;
  a.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  a.size = a.isDir ? 0 : (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  a.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (a.isDir) a.mode |= 0111;
  return a;
}

core::Error internal::MakeDirAllWith(std::string_view path, void* securityAttributes) {
  std::string p(path);
  while (p.size() > 1 && IsSlash(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  if (p.empty()) return core::Error::New("mkdir : the system cannot find the path specified");
  auto st = StatPath(p);
  if (st.ok()) {
    if (st->isDir) return core::Error();
    return OsError("mkdir", p, ERROR_ALREADY_EXISTS);
  }
  size_t slash = p.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0) {
    std::string parent = p.substr(0, slash);
    // Stop at a drive ("C:") or a share root ("\\server\share").
    bool root = (parent.size() == 2 && parent[1] == ':') || parent.find_first_not_of("\\/") == std::string::npos;
    if (!root) {
      if (core::Error err = MakeDirAllWith(parent, securityAttributes)) return err;
    }
  }
  auto w = internal::WidePath(p);
  if (!w) return OsError("mkdir", p, ERROR_INVALID_NAME);
  if (!CreateDirectoryW(w->c_str(), static_cast<SECURITY_ATTRIBUTES*>(securityAttributes))) {
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS) {
      auto again = StatPath(p);
      if (again.ok() && again->isDir) return core::Error();
    }
    return OsError("mkdir", p, e);
  }
  return core::Error();
}

core::Error MakeDirAll(std::string_view path, uint32_t /*mode*/) { return internal::MakeDirAllWith(path, nullptr); }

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

core::Error RenamePath(std::string_view from, std::string_view to) {
  std::string a(from), b(to);
  auto wa = internal::WidePath(a), wb = internal::WidePath(b);
  if (!wa || !wb) return OsError("rename " + a + " " + b, ERROR_FILE_NOT_FOUND);
  if (!MoveFileExW(wa->c_str(), wb->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return OsError("rename " + a + " " + b, GetLastError());
  }
  return core::Error();
}

core::Error ChmodPath(std::string_view path, uint32_t mode) {
  std::string p(path);
  auto w = internal::WidePath(p);
  if (!w) return OsError("chmod", p, ERROR_FILE_NOT_FOUND);
  DWORD attrs = GetFileAttributesW(w->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return OsError("chmod", p, GetLastError());
  DWORD want = (mode & 0200) ? (attrs & ~DWORD(FILE_ATTRIBUTE_READONLY)) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs && !SetFileAttributesW(w->c_str(), want)) return OsError("chmod", p, GetLastError());
  return core::Error();
}

core::Result<RawFile> RawFile::Open(std::string_view path, Mode mode, uint32_t perm) {
  std::string p(path);
  auto wide = internal::WidePath(p);
  if (!wide) return OsError("open", p, ERROR_FILE_NOT_FOUND);
  DWORD access = 0, disposition = 0;
  switch (mode) {
    case Mode::kRead: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    case Mode::kAppend: access = FILE_APPEND_DATA | SYNCHRONIZE; disposition = OPEN_EXISTING; break;
    case Mode::kCreateTruncate: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    case Mode::kCreateExclusive: access = GENERIC_WRITE; disposition = CREATE_NEW; break;
  }
  // Windows has no permission bits: a mode without the owner's write bit is read-only.
  DWORD attrs = (perm & 0200) == 0 && mode != Mode::kRead && mode != Mode::kAppend ? FILE_ATTRIBUTE_READONLY
                                                                                      : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", p, GetLastError());
  return RawFile(std::make_unique<Handle>(h), std::move(p));
}

core::Error RawFile::Sync() {
  if (!IsOpen()) return core::Error::New("sync " + path_ + ": file already closed");
  if (!FlushFileBuffers(h_->Get())) return OsError("sync", path_, GetLastError());
  return core::Error();
}

core::Error RawFile::Close() {
  if (!IsOpen()) return core::Error();
  if (!internal::CloseNativeHandle(h_->Release())) return OsError("close", path_, GetLastError());
  return core::Error();
}

core::Result<InputFile> InputFile::Open(std::string_view path) {
  std::string p(path);
  auto wide = internal::WidePath(p);
  if (!wide) return OsError("open", p, ERROR_FILE_NOT_FOUND);
  // Shared for reading, writing and deletion, so a log file's writer is never blocked.
  // Backup semantics lets a directory open, to be refused below like any non-file.
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", p, GetLastError());
  auto owner = std::make_unique<Handle>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return core::Error::WithCause("open " + p + ": not a regular file", ErrNotRegular());
  }
  InputFile f;
  f.h_ = std::move(owner);
  f.path_ = std::move(p);
  f.size_ = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  int64_t t = int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
  t -= kEpochDiff;
  int64_t sec = t / 10000000, rem = t % 10000000;
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  f.mtimeSec_ = sec;
  f.mtimeNsec_ = rem * 100;
  return f;
}

}  // namespace platform

// Files, folders and paths on Windows: path forms, names outside ASCII, share modes,
// reparse points.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/internal/os_error.h"
#include "platform/internal/wide.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using internal::Narrow;
using internal::Widen;

// A fresh folder under the temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    path_ = fs::path(base) / (L"platform-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str() const { return Narrow(path_.wstring()); }
  fs::path path() const { return path_; }

 private:
  fs::path path_;
  static inline int counter_ = 0;
};

void PutFile(const std::string& path, const std::string& content) {
  auto f = RawFile::Open(path, RawFile::Mode::kCreateTruncate);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  ASSERT_FALSE(f->Write(content));
  ASSERT_FALSE(f->Close());
}

TEST(FsWinTest, UsesWindowsPathRules) {
  EXPECT_TRUE(HostUsesWindowsPaths());
  EXPECT_EQ(PathSeparator(), '\\');
  EXPECT_EQ(PathListSeparator(), ';');
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\Users", true}, {"c:/users", true},     {"\\\\server\\share", true}, {"\\\\?\\C:\\x", true},
      {"//server/share", true}, {"C:foo", false}, {"C:", false},               {"\\Windows", false},
      {"foo\\bar", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(FsWinTest, NamesOutsideAsciiRoundTrip) {
  TempDir dir;
  const std::string folder = dir.str() + "\\プロジェクト";
  ASSERT_FALSE(MakeDirAll(folder + "\\Zoë", 0700));
  PutFile(folder + "\\Zoë\\notes ü.txt", "hello");
  auto entries = LocalFileSystem().ReadDir(folder);
  ASSERT_TRUE(entries.ok()) << entries.error().Text();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "Zoë");
  EXPECT_EQ((*entries)[0].type, FileType::kDirectory);
  auto data = LocalFileSystem().ReadFile(folder + "\\Zoë\\notes ü.txt", 100);
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_EQ(*data, "hello");
  // The same file as the system sees it under its UTF-16 name.
  EXPECT_TRUE(fs::exists(dir.path() / L"\u30d7\u30ed\u30b8\u30a7\u30af\u30c8" / L"Zo\u00eb" / L"notes \u00fc.txt"));
}

TEST(FsWinTest, DirectoryListingIsInNameOrderAndTyped) {
  TempDir dir;
  for (const char* n : {"b.txt", "a.txt", "C.txt"}) PutFile(dir.str() + "\\" + n, "x");
  ASSERT_FALSE(MakeDirAll(dir.str() + "\\sub", 0700));
  auto entries = LocalFileSystem().ReadDir(dir.str());
  ASSERT_TRUE(entries.ok()) << entries.error().Text();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"C.txt", "a.txt", "b.txt", "sub"}));
  EXPECT_EQ(entries->back().type, FileType::kDirectory);
  EXPECT_EQ(entries->front().type, FileType::kRegular);
}

TEST(FsWinTest, PathFormsGiveTheRightOutcome) {
  TempDir dir;
  PutFile(dir.str() + "\\file.txt", "content");
  std::string fwd = dir.str();
  for (char& c : fwd) {
    if (c == '\\') c = '/';
  }
  auto viaSlashes = LocalFileSystem().ReadFile(fwd + "/file.txt", 100);
  ASSERT_TRUE(viaSlashes.ok()) << viaSlashes.error().Text();
  EXPECT_EQ(*viaSlashes, "content");

  auto verbatim = LocalFileSystem().Stat("\\\\?\\" + dir.str() + "\\file.txt");
  ASSERT_TRUE(verbatim.ok()) << verbatim.error().Text();
  EXPECT_EQ(verbatim->type, FileType::kRegular);
  EXPECT_EQ(verbatim->size, 7u);

  // Failures that must come back as errors (never a crash or a wait), most as "does not exist".
  struct Case {
    std::string path;
    bool notExist;
  } cases[] = {
      {dir.str() + "\\missing.txt", true},
      {dir.str() + "\\missing\\deeper\\x", true},
      {dir.str() + "\\*.txt", true},
      {dir.str() + "\\file.txt\\below", false},
      {std::string("C:\\x\0y", 6), true},
      {"\\\\nonexistent-server-for-test\\share\\x", false},
      {"", true},
  };
  for (const auto& c : cases) {
    auto st = LocalFileSystem().Stat(c.path);
    ASSERT_FALSE(st.ok()) << c.path;
    if (c.notExist) {
      EXPECT_TRUE(st.error().Is(ErrNotExist())) << c.path << ": " << st.error().Text();
    }
    EXPECT_FALSE(LocalFileSystem().ReadFile(c.path, 100).ok()) << c.path;
  }

  // Drive-relative and trailing dots or blanks: whatever the system makes of them, the
  // result is an answer, and a directory is never read as a file.
  for (std::string p : {std::string("C:foo"), dir.str() + "\\file.txt.", dir.str() + "\\file.txt ",
                        dir.str() + "\\.", dir.str() + "\\..\\"}) {
    (void)LocalFileSystem().Stat(p);
    auto read = LocalFileSystem().ReadFile(p, 100);
    if (read.ok()) {
      EXPECT_EQ(*read, "content") << p;
    }
  }
  auto dirRead = LocalFileSystem().ReadFile(dir.str(), 100);
  ASSERT_FALSE(dirRead.ok());
  EXPECT_TRUE(dirRead.error().Is(ErrNotRegular()));
}

TEST(FsWinTest, DevicesAreNotRegularFiles) {
  for (const char* p : {"NUL", "\\\\.\\NUL", "CONIN$"}) {
    auto read = LocalFileSystem().ReadFile(p, 100);
    EXPECT_FALSE(read.ok()) << p;
  }
}

TEST(FsWinTest, SizeCapIsKept) {
  TempDir dir;
  PutFile(dir.str() + "\\big.txt", std::string(1000, 'x'));
  auto read = LocalFileSystem().ReadFile(dir.str() + "\\big.txt", 999);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().Is(ErrTooLarge()));
}

TEST(FsWinTest, ReadsAFileAnotherWriterKeepsOpen) {
  TempDir dir;
  const std::string path = dir.str() + "\\app.log";
  // A writer sharing read access, like a log file being written.
  HANDLE w = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(w, "line\n", 5, &n, nullptr);
  auto read = LocalFileSystem().ReadFile(path, 100);
  CloseHandle(w);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(*read, "line\n");

  // Our open shares writing and deletion: the writer can go on and even remove the file.
  auto f = InputFile::Open(path);
  ASSERT_TRUE(f.ok());
  HANDLE again = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

TEST(FsWinTest, AFileLockedByItsOwnerIsAPermissionError) {
  TempDir dir;
  const std::string path = dir.str() + "\\locked.db";
  PutFile(path, "secret");
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto read = LocalFileSystem().ReadFile(path, 100);
  CloseHandle(h);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(IsNotExistOrPermission(read.error())) << read.error().Text();
}

// Makes `link` a junction (mount point) to `target`; false when the system refuses.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + target;
  const size_t subBytes = substitute.size() * sizeof(wchar_t);
  const size_t printBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(8 + 8 + subBytes + 2 + printBytes + 2, 0);
  auto put16 = [&](size_t at, size_t v) {
    buf[at] = static_cast<unsigned char>(v & 0xff);
    buf[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  buf[0] = 0x03;  // IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003
  buf[3] = 0xA0;
  put16(4, buf.size() - 8);            // data length
  put16(8, 0);                          // substitute name offset
  put16(10, subBytes);                  // substitute name length
  put16(12, subBytes + 2);              // print name offset
  put16(14, printBytes);                // print name length
  std::memcpy(&buf[16], substitute.data(), subBytes);
  std::memcpy(&buf[16 + subBytes + 2], target.data(), printBytes);
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size()), nullptr, 0, &got, nullptr);
  CloseHandle(h);
  return ok != 0;
}

TEST(FsWinTest, JunctionsAreLinksNotFolders) {
  TempDir dir;
  ASSERT_FALSE(MakeDirAll(dir.str() + "\\real", 0700));
  PutFile(dir.str() + "\\real\\inside.txt", "x");
  // A junction to its own parent: a walk that followed it would never end.
  const std::wstring loop = dir.path().wstring() + L"\\real\\loop";
  if (!MakeJunction(loop, dir.path().wstring() + L"\\real")) GTEST_SKIP() << "junctions cannot be created here";
  auto entries = LocalFileSystem().ReadDir(dir.str() + "\\real");
  ASSERT_TRUE(entries.ok()) << entries.error().Text();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].name, "loop");
  EXPECT_EQ((*entries)[1].type, FileType::kSymlink);
  auto l = LocalFileSystem().Lstat(Narrow(loop));
  ASSERT_TRUE(l.ok()) << l.error().Text();
  EXPECT_EQ(l->type, FileType::kSymlink);
  auto s = LocalFileSystem().Stat(Narrow(loop));
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->type, FileType::kDirectory);
}

TEST(FsWinTest, OsErrorsAreClassifiedAndLowerCase) {
  auto missing = internal::OsError("open", "C:\\x", ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(missing.Is(ErrNotExist()));
  EXPECT_TRUE(internal::OsError("open", "C:\\x", ERROR_PATH_NOT_FOUND).Is(ErrNotExist()));
  EXPECT_TRUE(internal::OsError("open", "C:\\x", ERROR_ACCESS_DENIED).Is(ErrPermission()));
  auto other = internal::OsError("open", "C:\\x", ERROR_DISK_FULL);
  EXPECT_FALSE(other.Is(ErrNotExist()) || other.Is(ErrPermission()));
  EXPECT_EQ(missing.Text().rfind("open C:\\x: ", 0), 0u) << missing.Text();
  for (char c : missing.Text().substr(11)) EXPECT_FALSE(c >= 'A' && c <= 'Z') << missing.Text();
}

TEST(FsWinTest, RawFileModes) {
  TempDir dir;
  const std::string path = dir.str() + "\\r.txt";
  PutFile(path, "one");
  auto ex = RawFile::Open(path, RawFile::Mode::kCreateExclusive);
  EXPECT_FALSE(ex.ok());
  auto app = RawFile::Open(path, RawFile::Mode::kAppend);
  ASSERT_TRUE(app.ok()) << app.error().Text();
  ASSERT_FALSE(app->Write("two"));
  ASSERT_FALSE(app->Sync());
  ASSERT_FALSE(app->Close());
  auto data = LocalFileSystem().ReadFile(path, 100);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, "onetwo");
  ASSERT_FALSE(RenamePath(path, dir.str() + "\\s.txt"));
  auto gone = RawFile::Open(path, RawFile::Mode::kRead);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().Is(ErrNotExist()));
  auto st = StatPath(dir.str() + "\\s.txt");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->size, 6u);
}

}  // namespace
}  // namespace platform

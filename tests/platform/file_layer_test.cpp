// The file layer on the host: whole-file atomic writes, removal, and UTF-8 names that are
// outside every ANSI code page (Cyrillic, CJK) going through each call unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/environment.h"
#include "platform/fs.h"

namespace platform {
namespace {

std::string Join(const std::string& dir, const std::string& name) { return dir + PathSeparator() + name; }

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  auto entries = LocalFileSystem().ReadDir(dir);
  EXPECT_TRUE(entries.ok()) << entries.error().Text();
  if (entries.ok()) {
    for (const auto& e : *entries) out.push_back(e.name);
  }
  return out;
}

TEST(FileLayerTest, NamesOutsideTheCodePageRoundTrip) {
  TempDir tmp;
  ASSERT_FALSE(tmp.Path().empty());
  const std::string folder = Join(tmp.Path(), "данные-データ");
  const std::string nested = Join(Join(folder, "ключ-鍵"), "проект-项目");
  ASSERT_FALSE(MakeDirAll(nested, 0755));
  const std::string file = Join(nested, "отчёт-报告.json");
  ASSERT_FALSE(WriteFileAtomic(file, "{\"a\": 1}"));

  EXPECT_EQ(Names(folder), std::vector<std::string>{"ключ-鍵"});
  EXPECT_EQ(Names(nested), std::vector<std::string>{"отчёт-报告.json"});
  auto info = LocalFileSystem().Stat(file);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->type, FileType::kRegular);
  EXPECT_EQ(info->size, 8u);
  auto text = LocalFileSystem().ReadFile(file, 1024);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text, "{\"a\": 1}");

  const std::string renamed = Join(nested, "итог-结果.json");
  ASSERT_FALSE(RenamePath(file, renamed));
  EXPECT_EQ(Names(nested), std::vector<std::string>{"итог-结果.json"});
  ASSERT_FALSE(RemovePath(renamed));
  ASSERT_FALSE(RemovePath(nested));
  EXPECT_EQ(Names(Join(folder, "ключ-鍵")), std::vector<std::string>{});
}

// A name that is not valid Unicode (on Windows: a lone surrogate, written as its 3-byte
// form) is listed as it was created and names the same file again.
TEST(FileLayerTest, ANameWithALoneSurrogateNamesTheSameFileAgain) {
  TempDir tmp;
  const std::string name = "half-\xED\xA0\x80-pair.json";
  core::Error err = WriteFileAtomic(Join(tmp.Path(), name), "x");
  if (err && HostUsesWindowsPaths()) {
    // NTFS holds such names; Wine keeps names as UTF-8 on the host, which cannot.
    GTEST_SKIP() << "this file system cannot hold the name: " << err.Text();
  }
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(Names(tmp.Path()), std::vector<std::string>{name});
  auto text = LocalFileSystem().ReadFile(Join(tmp.Path(), Names(tmp.Path())[0]), 16);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text, "x");
  EXPECT_FALSE(RemovePath(Join(tmp.Path(), name)));
}

// Paths past the old 260-character limit are written, listed, read and removed.
TEST(FileLayerTest, PathsLongerThan260CharactersWork) {
  TempDir tmp;
  std::string dir = tmp.Path();
  for (int i = 0; i < 6; ++i) dir = Join(dir, std::string(50, char('a' + i)) + "-папка");
  ASSERT_GT(dir.size(), 300u);
  ASSERT_FALSE(MakeDirAll(dir, 0755));
  const std::string file = Join(dir, "mcp.json");
  ASSERT_FALSE(WriteFileAtomic(file, "{}"));
  EXPECT_EQ(Names(dir), std::vector<std::string>{"mcp.json"});
  auto text = LocalFileSystem().ReadFile(file, 16);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text, "{}");
  EXPECT_FALSE(RemovePath(file));
}

TEST(FileLayerTest, AtomicWriteReplacesTheContentAndLeavesNothingElse) {
  TempDir tmp;
  const std::string file = tmp.Write("report.json", "old content, longer than the new one");
  ASSERT_FALSE(WriteFileAtomic(file, "new"));
  EXPECT_EQ(*LocalFileSystem().ReadFile(file, 1024), "new");
  ASSERT_FALSE(WriteFileAtomic(file, ""));
  EXPECT_EQ(*LocalFileSystem().ReadFile(file, 1024), "");
  EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{"report.json"});
}

TEST(FileLayerTest, FailedAtomicWriteKeepsWhatWasThereAndLeavesNoTemporaryFile) {
  TempDir tmp;
  // The path is a folder: the file cannot replace it.
  const std::string folder = tmp.Mkdir("taken");
  tmp.Write("taken/inside", "x");
  EXPECT_TRUE(WriteFileAtomic(folder, "content"));
  EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(Names(folder), std::vector<std::string>{"inside"});
  // The folder of the path does not exist.
  core::Error err = WriteFileAtomic(tmp.Sub("missing/report.json"), "content");
  EXPECT_TRUE(err.Is(ErrNotExist())) << err.Text();
  EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{"taken"});
}

TEST(FileLayerTest, RemovePathRemovesFilesAndEmptyFoldersOnly) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string path;
    bool removed;
    bool notExist;  // the error says "does not exist"
  };
  const std::string readOnly = tmp.Sub("read-only");
  {
    auto f = RawFile::Open(readOnly, RawFile::Mode::kCreateExclusive, 0444);
    ASSERT_TRUE(f.ok()) << f.error().Text();
    ASSERT_FALSE(f->Close());
  }
  const Case cases[] = {
      {"file", tmp.Write("file", "x"), true, false},
      {"read-only file", readOnly, true, false},
      {"empty folder", tmp.Mkdir("empty"), true, false},
      {"folder with a file", (tmp.Write("full/f", "x"), tmp.Sub("full")), false, false},
      {"missing", tmp.Sub("missing"), false, true},
      {"below a file", tmp.Sub("file2/x"), false, true},
  };
  tmp.Write("file2", "x");
  for (const auto& c : cases) {
    core::Error err = RemovePath(c.path);
    EXPECT_EQ(!err, c.removed) << c.name << ": " << err.Text();
    EXPECT_EQ(err.Is(ErrNotExist()), c.notExist) << c.name << ": " << err.Text();
    if (err) {
      EXPECT_NE(err.Text().find("remove " + c.path + ": "), std::string::npos) << c.name << ": " << err.Text();
    }
    auto info = LocalFileSystem().Lstat(c.path);
    EXPECT_EQ(info.ok(), !c.removed && !c.notExist) << c.name;
  }
}

}  // namespace
}  // namespace platform

#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::base {
namespace {

using support::ModeOf;
using support::Names;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

constexpr TempPattern kPattern{.Prefix = ".prueba-", .Suffix = ".tmp"};

std::unique_ptr<AtomicFile> create(const std::string& path) {
  auto file = AtomicFile::Create(path, kPattern);
  EXPECT_TRUE(file.has_value()) << file.error().Message();
  return file ? std::move(*file) : nullptr;
}

// The names in `dir` other than `target`.
std::vector<std::string> others(const std::string& dir, const std::string& target) {
  std::vector<std::string> out;
  for (const std::string& n : Names(dir)) {
    if (n != target) out.push_back(n);
  }
  return out;
}

TEST(AtomicFileTest, CommitReplacesTheTargetWholeWithMode0644WhateverTheUmask) {
  TempDir dir;
  const std::string path = dir.File("velandra.prom");
  WriteFile(path, "viejo\n");
  const mode_t old = ::umask(077);
  auto file = create(path);
  std::string want = "# TYPE x gauge\n";
  ASSERT_TRUE(file->Write(want).has_value());
  // Pieces below, at and above the buffer's size, in an awkward order.
  for (size_t size : {1u, 65535u, 3u, 65536u, 100000u, 7u, 65530u}) {
    std::vector<uint8_t> piece(size, static_cast<uint8_t>('a' + size % 26));
    want.append(piece.begin(), piece.end());
    ASSERT_TRUE(file->Write(piece).has_value());
  }
  EXPECT_EQ(ReadFile(path), "viejo\n");
  auto st = file->Commit();
  ::umask(old);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(path), want);
  EXPECT_EQ(ModeOf(path), 0644u);
  file.reset();
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"velandra.prom"});
}

TEST(AtomicFileTest, TemporaryIsBesideTheTargetAndGoesWhenDroppedUncommitted) {
  TempDir dir;
  const std::string path = dir.File("a.txt");
  WriteFile(path, "viejo");
  auto file = create(path);
  ASSERT_TRUE(file->Write(std::string(70000, 'n')).has_value());
  const std::vector<std::string> during = others(dir.Path(), "a.txt");
  ASSERT_EQ(during.size(), 1u);
  const std::string& tmp = during[0];
  EXPECT_EQ(dir.File(tmp), file->TempPath());
  ASSERT_GT(tmp.size(), std::string(".prueba-.tmp").size()) << tmp;
  EXPECT_EQ(tmp.substr(0, 8), ".prueba-");
  EXPECT_EQ(tmp.substr(tmp.size() - 4), ".tmp");
  EXPECT_EQ(tmp.substr(8, tmp.size() - 12).find_first_not_of("0123456789"), std::string::npos)
      << tmp;
  EXPECT_EQ(ModeOf(file->TempPath()), 0600u);
  file.reset();
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ReadFile(path), "viejo");
}

// However the data reaches the disk, the target keeps its old content until
// the rename and holds the new content whole after it.
TEST(AtomicFileTest, StepsApartReplaceTheTargetOnlyAtTheRename) {
  for (DataSync sync : {DataSync::Now, DataSync::Started, DataSync::Later}) {
    SCOPED_TRACE(static_cast<int>(sync));
    TempDir dir;
    const std::string path = dir.File("img.png");
    WriteFile(path, "viejo");
    auto file = create(path);
    ASSERT_TRUE(file->Write(std::string(100000, 'n')).has_value());
    ASSERT_TRUE(file->Finish(sync).has_value());
    EXPECT_EQ(ReadFile(path), "viejo");
    EXPECT_EQ(ModeOf(file->TempPath()), 0644u);
    EXPECT_EQ(ReadFile(file->TempPath()), std::string(100000, 'n'));
    if (sync == DataSync::Later) {
      ASSERT_TRUE(SyncFileSystem(file->Dir()).has_value());
    }
    if (sync == DataSync::Started) {
      ASSERT_TRUE(file->SyncData().has_value());
    }
    ASSERT_TRUE(file->Rename().has_value());
    ASSERT_TRUE(SyncDir(file->Dir()).has_value());
    EXPECT_EQ(ReadFile(path), std::string(100000, 'n'));
    EXPECT_FALSE(file->Write(std::string_view("más")).has_value());
    file.reset();
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"img.png"});
  }
}

// Renaming a file that was never finished finishes it first: its buffered
// tail is not lost.
TEST(AtomicFileTest, RenameOfAnUnfinishedFileKeepsItsBufferedContent) {
  TempDir dir;
  const std::string path = dir.File("b.txt");
  auto file = create(path);
  ASSERT_TRUE(file->Write(std::string_view("corto")).has_value());
  ASSERT_TRUE(file->Rename().has_value());
  EXPECT_EQ(ReadFile(path), "corto");
  EXPECT_EQ(ModeOf(path), 0644u);
}

TEST(AtomicFileTest, MissingDirectoryFailsWithThePatternAndLeavesNothing) {
  TempDir dir;
  auto file = AtomicFile::Create(dir.File("no/hay/x.prom"), kPattern);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Message(),
            "open " + dir.File("no/hay/.prueba-*.tmp") + ": no such file or directory");
  EXPECT_TRUE(file.error().IsErrno(ENOENT));
  EXPECT_TRUE(Names(dir.Path()).empty());
}

TEST(AtomicFileTest, TargetThatIsADirectoryFailsTheRenameAndStays) {
  TempDir dir;
  const std::string path = dir.Mkdir("img.png");
  auto file = create(path);
  ASSERT_TRUE(file->Write(std::string_view("x")).has_value());
  auto st = file->Commit();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("rename " + file->TempPath() + " " + path + ": ", 0), 0u)
      << st.error().Message();
  EXPECT_TRUE(st.error().IsErrno(EISDIR));
  file.reset();
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"img.png"});
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(AtomicFileTest, SyncOfAMissingDirectoryNamesIt) {
  TempDir dir;
  const std::string gone = dir.File("no");
  auto st = SyncDir(gone);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "open " + gone + ": no such file or directory");
  st = SyncFileSystem(gone);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().IsErrno(ENOENT));
}

}  // namespace
}  // namespace velandra::base

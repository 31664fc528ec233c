#include "outdir/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "outdir/images.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velandra::outdir {
namespace {

using support::ModeOf;
using support::Names;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

TEST(WriteAtomicTest, ContentArrivesWholeThroughTheBuffer) {
  TempDir dir;
  const std::string path = dir.File("data.png");
  std::string want;
  auto st = WriteAtomic(path, [&want](base::ByteSink& out) -> base::Status {
    // Pieces below, at and above the buffer's size, in an awkward order.
    for (size_t size : {1u, 65535u, 3u, 65536u, 100000u, 7u, 65530u}) {
      std::vector<uint8_t> piece(size, static_cast<uint8_t>('a' + size % 26));
      want.append(piece.begin(), piece.end());
      if (auto r = out.Write(piece); !r) return r;
    }
    return {};
  });
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(path), want);
}

TEST(WriteAtomicTest, FailedWriteIsWrappedAndCleanedUp) {
  TempDir dir;
  const std::string path = dir.File("data.png");
  const base::Error cause = base::Error::Sentinel("disco lleno");
  auto st = WriteAtomic(path, [&](base::ByteSink& out) -> base::Status {
    std::vector<uint8_t> some(100000, 1);
    if (auto r = out.Write(some); !r) return r;
    return base::Fail(cause);
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "codificando PNG: disco lleno");
  EXPECT_TRUE(st.error().Is(cause));
  EXPECT_TRUE(Names(dir.Path()).empty());
}

TEST(WriteAtomicTest, TemporaryFileIsBesideTheTargetWithTheFixedPattern) {
  TempDir dir;
  const std::string path = dir.File("x.png");
  std::vector<std::string> during;
  auto st = WriteAtomic(path, [&](base::ByteSink&) -> base::Status {
    during = Names(dir.Path());
    return {};
  });
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(during.size(), 1u);
  const std::string& tmp = during[0];
  EXPECT_EQ(tmp.rfind(".velandra-tmp-", 0), 0u) << tmp;
  ASSERT_GT(tmp.size(), std::string(".velandra-tmp-.png").size()) << tmp;
  EXPECT_EQ(tmp.substr(tmp.size() - 4), ".png");
  const std::string digits = tmp.substr(14, tmp.size() - 14 - 4);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << tmp;
}

// Content that tells which write it came from, large enough to need more
// than one write of the buffer, and that shows a file cut short.
std::string content(char mark, size_t size = 150000) {
  std::string s(size, mark);
  s.back() = '$';
  return s;
}

WriteFn writing(const std::string& bytes) {
  return [bytes](base::ByteSink& out) {
    return out.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
}

TEST(WriteAtomicTest, ReplacesTheTargetWithMode0644AndSyncsTheDirectory) {
  TempDir dir;
  const std::string path = dir.File("eth0-dia.png");
  WriteFile(path, "vieja");
  ASSERT_TRUE(WriteAtomic(path, writing(content('n'))).has_value());
  EXPECT_EQ(ReadFile(path), content('n'));
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"eth0-dia.png"});
}

TEST(CommitImagesTest, GroupReplacesEveryTargetOnlyAtTheCommit) {
  for (GroupSync sync : {GroupSync::EachFile, GroupSync::FileSystem}) {
    SCOPED_TRACE(static_cast<int>(sync));
    TempDir dir;
    std::vector<StagedImage> group;
    for (int i = 0; i < 5; ++i) {
      const std::string path = dir.File("if" + std::to_string(i) + "-dia.png");
      if (i % 2 == 0) WriteFile(path, "vieja");
      auto staged = StageImage(path, writing(content(static_cast<char>('a' + i))), sync);
      ASSERT_TRUE(staged.has_value()) << staged.error().Message();
      group.push_back(std::move(*staged));
    }
    // Staged: the new images are complete under their temporary names only.
    EXPECT_EQ(Names(dir.Path()).size(), 8u);
    EXPECT_EQ(ReadFile(dir.File("if0-dia.png")), "vieja");
    EXPECT_EQ(ReadFile(group[3]->TempPath()), content('d'));

    std::vector<base::Status> done = CommitImages(group, sync);
    ASSERT_EQ(done.size(), 5u);
    EXPECT_TRUE(group.empty());
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(done[i].has_value()) << done[i].error().Message();
      const std::string path = dir.File("if" + std::to_string(i) + "-dia.png");
      EXPECT_EQ(ReadFile(path), content(static_cast<char>('a' + i))) << path;
      EXPECT_EQ(ModeOf(path), 0644u);
    }
    EXPECT_EQ(Names(dir.Path()).size(), 5u);
  }
}

// An image that cannot be put in place fails alone: the others of its group
// are replaced, and its temporary goes.
TEST(CommitImagesTest, OneImageFailsAloneInItsGroup) {
  TempDir dir;
  const std::string blocked = dir.Mkdir("b-dia.png");
  std::vector<StagedImage> group;
  for (const std::string name : {"a-dia.png", "b-dia.png", "c-dia.png"}) {
    auto staged = StageImage(dir.File(name), writing(content(name[0])));
    ASSERT_TRUE(staged.has_value()) << staged.error().Message();
    group.push_back(std::move(*staged));
  }
  std::vector<base::Status> done = CommitImages(group);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_TRUE(done[0].has_value());
  ASSERT_FALSE(done[1].has_value());
  EXPECT_EQ(done[1].error().Message().rfind("reemplazando " + blocked + ": rename ", 0), 0u)
      << done[1].error().Message();
  EXPECT_TRUE(done[1].error().IsErrno(EISDIR));
  EXPECT_TRUE(done[2].has_value());
  EXPECT_EQ(ReadFile(dir.File("a-dia.png")), content('a'));
  EXPECT_EQ(ReadFile(dir.File("c-dia.png")), content('c'));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a-dia.png", "b-dia.png", "c-dia.png"}));
}

TEST(CommitImagesTest, StagingFailuresLeaveNothingBehind) {
  TempDir dir;
  const base::Error cause = base::Error::Sentinel("disco lleno");
  auto refused = StageImage(dir.File("a-dia.png"), [&](base::ByteSink& out) -> base::Status {
    if (auto st = out.Write(std::vector<uint8_t>(100000, 1)); !st) return st;
    return base::Fail(cause);
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "codificando PNG: disco lleno");
  EXPECT_TRUE(refused.error().Is(cause));

  auto missing = StageImage(dir.File("no/a-dia.png"), writing("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message().rfind("creando temporal: open ", 0), 0u)
      << missing.error().Message();
  EXPECT_TRUE(missing.error().IsErrno(ENOENT));
  EXPECT_TRUE(Names(dir.Path()).empty());
}

// A group given up before its commit (a pass cut short) changes no target.
TEST(CommitImagesTest, GroupDroppedBeforeTheCommitKeepsTheOldImages) {
  TempDir dir;
  {
    std::vector<StagedImage> group;
    for (const std::string name : {"a-dia.png", "a-mes.png"}) {
      WriteFile(dir.File(name), "vieja");
      auto staged = StageImage(dir.File(name), writing(content('n')));
      ASSERT_TRUE(staged.has_value());
      group.push_back(std::move(*staged));
    }
  }
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a-dia.png", "a-mes.png"}));
  EXPECT_EQ(ReadFile(dir.File("a-dia.png")), "vieja");
}

// A process killed anywhere in its groups' writes, syncs and renames leaves
// each image either whole as it was or whole as it became; at most its
// temporaries are left over. Each round lets a child that keeps replacing the
// same images with alternating content run a different number of steps before
// it is killed.
TEST(CommitImagesTest, KilledWriterLeavesEachImageOldOrNew) {
  TempDir dir;
  constexpr int kImages = 6;
  const std::vector<std::string> versions = {content('a', 300000), content('b', 200000)};
  auto path = [&](int i) { return dir.File("if" + std::to_string(i) + "-dia.png"); };
  for (int i = 0; i < kImages; ++i) WriteFile(path(i), versions[0]);

  for (int round = 1; round <= 16; ++round) {
    int steps[2];
    ASSERT_EQ(::pipe(steps), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(steps[0]);
      // One byte after each image staged and after each group committed.
      auto step = [&] {
        if (::write(steps[1], "x", 1) != 1) ::_exit(3);
      };
      for (int pass = 0; pass < 1000; ++pass) {
        std::vector<StagedImage> group;
        for (int i = 0; i < kImages; ++i) {
          auto staged = StageImage(path(i), writing(versions[(pass + 1) % 2]));
          if (!staged) ::_exit(2);
          group.push_back(std::move(*staged));
          step();
        }
        for (const base::Status& st : CommitImages(group)) {
          if (!st) ::_exit(4);
        }
        step();
      }
      ::_exit(0);
    }
    ::close(steps[1]);
    int seen = 0;
    char c = 0;
    while (seen < round && ::read(steps[0], &c, 1) == 1) ++seen;
    ::kill(child, SIGKILL);
    ::close(steps[0]);
    EXPECT_EQ(support::Reap(child), -1);
    ASSERT_EQ(seen, round);
    for (int i = 0; i < kImages; ++i) {
      const std::string now = ReadFile(path(i));
      EXPECT_TRUE(now == versions[0] || now == versions[1])
          << path(i) << " holds " << now.size() << " bytes after round " << round;
    }
  }
  RemoveTemps(dir.Path());
  EXPECT_EQ(Names(dir.Path()).size(), static_cast<size_t>(kImages));
}

}  // namespace
}  // namespace velandra::outdir

#include "outdir/group_commit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "outdir/names.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::outdir {
namespace {

using support::Names;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

StagedImage stage(const std::string& path, const std::string& bytes) {
  auto staged = StageImage(path, [&](base::ByteSink& out) {
    return out.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  });
  EXPECT_TRUE(staged.has_value()) << staged.error().Message();
  return staged ? std::move(*staged) : nullptr;
}

size_t temporaries(const std::string& dir) {
  size_t n = 0;
  for (const std::string& name : Names(dir)) n += IsTempImage(name);
  return n;
}

TEST(GroupCommitTest, AGroupGoesInPlaceWhenFullAndTheRestAtTheFlush) {
  TempDir dir;
  GroupCommit commits(4);
  std::vector<int> done;
  auto add = [&](int i) {
    const std::string path = dir.File("if" + std::to_string(i) + "-dia.png");
    WriteFile(path, "vieja");
    commits.Add(stage(path, "nueva " + std::to_string(i)), [&done, i](const base::Status& st) {
      EXPECT_TRUE(st.has_value()) << st.error().Message();
      done.push_back(i);
    });
  };
  for (int i = 0; i < 3; ++i) add(i);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(ReadFile(dir.File("if0-dia.png")), "vieja");
  EXPECT_EQ(temporaries(dir.Path()), 3u);
  add(3);
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ReadFile(dir.File("if0-dia.png")), "nueva 0");
  add(4);
  add(5);
  EXPECT_EQ(done.size(), 4u);
  commits.Flush();
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadFile(dir.File("if5-dia.png")), "nueva 5");
  EXPECT_EQ(temporaries(dir.Path()), 0u);
  commits.Flush();  // nothing left: no more calls
  EXPECT_EQ(done.size(), 6u);
}

TEST(GroupCommitTest, ManyThreadsEachImageOnceAndAFailureOnlyForItsOwner) {
  TempDir dir;
  const std::string blocked = dir.Mkdir("if37-mes.png");
  constexpr int kThreads = 4, kEach = 25;
  GroupCommit commits(8);
  std::atomic<int> ok{0};
  std::vector<std::atomic<int>> calls(kThreads * kEach);
  std::vector<std::string> failures(kThreads * kEach);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < kEach; ++k) {
          const int i = t * kEach + k;
          const std::string path = dir.File("if" + std::to_string(i) + "-mes.png");
          commits.Add(stage(path, std::to_string(i)), [&, i](const base::Status& st) {
            ++calls[i];
            if (st) {
              ++ok;
            } else {
              failures[i] = st.error().Message();
            }
          });
        }
      });
    }
  }
  commits.Flush();
  for (int i = 0; i < kThreads * kEach; ++i) {
    EXPECT_EQ(calls[i].load(), 1) << i;
    if (i == 37) continue;
    EXPECT_EQ(ReadFile(dir.File("if" + std::to_string(i) + "-mes.png")), std::to_string(i));
  }
  EXPECT_EQ(ok.load(), kThreads * kEach - 1);
  EXPECT_EQ(failures[37].rfind("reemplazando " + blocked + ": ", 0), 0u) << failures[37];
  EXPECT_EQ(temporaries(dir.Path()), 0u);
  EXPECT_EQ(Names(dir.Path()).size(), static_cast<size_t>(kThreads * kEach));
}

TEST(GroupCommitTest, NeverFlushedChangesNoTargetAndLeavesNoTemporary) {
  TempDir dir;
  bool called = false;
  {
    GroupCommit commits(10);
    for (const char* name : {"a-dia.png", "a-mes.png", "a-anual.png"}) {
      WriteFile(dir.File(name), "vieja");
      commits.Add(stage(dir.File(name), "nueva"), [&](const base::Status&) { called = true; });
    }
  }
  EXPECT_FALSE(called);
  for (const std::string& name : Names(dir.Path())) EXPECT_EQ(ReadFile(dir.File(name)), "vieja");
  EXPECT_EQ(Names(dir.Path()).size(), 3u);
}

}  // namespace
}  // namespace velandra::outdir

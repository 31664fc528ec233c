#include "outdir/group_commit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// Committed where the groups fill, and by committing threads of its own.
class GroupCommitThreadsTest : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Committers, GroupCommitThreadsTest, testing::Values(0, 1, 3));

TEST_P(GroupCommitThreadsTest, ManyThreadsEachImageOnceAndAFailureOnlyForItsOwner) {
  TempDir dir;
  const std::string blocked = dir.Mkdir("if37-mes.png");
  constexpr int kThreads = 4, kEach = 25;
  GroupCommit commits(8, GroupSync::EachFile, GetParam());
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

// The temporary of one image goes before its data is synced: that image fails
// alone and keeps its old file, the others of its group go in place.
TEST_P(GroupCommitThreadsTest, AnImageWhoseDataCannotBeSyncedFailsAlone) {
  TempDir dir;
  GroupCommit commits(4, GroupSync::EachFile, GetParam());
  std::mutex mu;
  std::vector<std::string> results(4);
  std::string lost;
  for (int i = 0; i < 4; ++i) {
    const std::string path = dir.File("if" + std::to_string(i) + "-dia.png");
    WriteFile(path, "vieja");
    StagedImage staged = stage(path, "nueva");
    ASSERT_NE(staged, nullptr);
    if (i == 1) {
      lost = staged->TempPath();
      ASSERT_EQ(::unlink(lost.c_str()), 0);
    }
    commits.Add(std::move(staged), [&, i](const base::Status& st) {
      std::lock_guard lock(mu);
      results[i] = st ? "ok" : st.error().Message();
    });
  }
  commits.Flush();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ReadFile(dir.File("if" + std::to_string(i) + "-dia.png")),
              i == 1 ? "vieja" : "nueva");
  }
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1].rfind("open " + lost + ": ", 0), 0u) << results[1];
  EXPECT_EQ(results[2], "ok");
  EXPECT_EQ(results[3], "ok");
  EXPECT_EQ(temporaries(dir.Path()), 0u);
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

// A committing thread held up in one group's results: the thread that fills
// the next group goes on, and the one after that, with twice as many groups
// as there are committing threads still being committed, is committed by its
// own filler.
TEST(GroupCommitTest, FullGroupsGoToTheCommittersUntilTwiceAsManyAreBeingCommitted) {
  TempDir dir;
  GroupCommit commits(2, GroupSync::EachFile, 1);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::pair<int, std::thread::id>> done;
  auto add = [&](int i) {
    const std::string path = dir.File("if" + std::to_string(i) + "-dia.png");
    commits.Add(stage(path, std::to_string(i)), [&, i](const base::Status& st) {
      EXPECT_TRUE(st.has_value()) << st.error().Message();
      if (i == 0) {
        entered.set_value();
        released.wait();
      }
      std::lock_guard lock(mu);
      done.emplace_back(i, std::this_thread::get_id());
    });
  };
  add(0);
  add(1);
  entered.get_future().wait();         // the committing thread holds 0-1
  for (int i = 2; i < 6; ++i) add(i);  // 2-3 wait for it, 4-5 are committed here
  {
    std::lock_guard lock(mu);
    const std::vector<std::pair<int, std::thread::id>> here = {{4, std::this_thread::get_id()},
                                                               {5, std::this_thread::get_id()}};
    EXPECT_EQ(done, here);
  }
  EXPECT_EQ(ReadFile(dir.File("if5-dia.png")), "5");
  EXPECT_EQ(temporaries(dir.Path()), 2u);  // 2-3
  add(6);
  release.set_value();
  commits.Flush();
  ASSERT_EQ(done.size(), 7u);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(ReadFile(dir.File("if" + std::to_string(i) + "-dia.png")), std::to_string(i));
  for (const auto& [i, thread] : done) {
    if (i < 4) {
      EXPECT_NE(thread, std::this_thread::get_id()) << i;
    }
  }
  EXPECT_EQ(temporaries(dir.Path()), 0u);
}

TEST(GroupCommitTest, DroppedWithCommittersHandedOverGroupsGoInPlaceTheRestIsGivenUp) {
  TempDir dir;
  std::atomic<int> called{0};
  {
    GroupCommit commits(3, GroupSync::EachFile, 2);
    for (int i = 0; i < 5; ++i) {
      const std::string path = dir.File("if" + std::to_string(i) + "-dia.png");
      WriteFile(path, "vieja");
      commits.Add(stage(path, "nueva"), [&](const base::Status& st) {
        EXPECT_TRUE(st.has_value()) << st.error().Message();
        ++called;
      });
    }
  }
  EXPECT_EQ(called.load(), 3);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ReadFile(dir.File("if" + std::to_string(i) + "-dia.png")), i < 3 ? "nueva" : "vieja")
        << i;
  }
  EXPECT_EQ(temporaries(dir.Path()), 0u);
}

}  // namespace
}  // namespace velandra::outdir

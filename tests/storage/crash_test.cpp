#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "helpers.h"

namespace velandra::storage {
namespace {

constexpr int kRounds = 20;
const std::vector<std::string> kNames{"eth0", "wlan0", "a/b"};

// The writer: commits steps of 10 s for a few interfaces, with the clock set
// back now and then, until it is killed. Each round starts before the last
// one's history ended, so restarts meet stored samples.
[[noreturn]] void writeUntilKilled(const std::string& path, int round, int readyFd) {
  auto store = Store::Open(base::Context::Background(), path);
  if (!store) _exit(3);
  int64_t t = kT0 + round * 50;
  for (int i = 0; i < 5000; ++i) {
    if (i % 7 == 6) t -= 25;
    std::vector<sampler::Interval> step;
    for (const auto& n : kNames) step.push_back(Interval(n, At(t), At(t + 10), 1000 + i, 7));
    if (!(*store)->Commit(base::Context::Background(), At(t + 10), kNames, step)) _exit(4);
    if (i == 0) {
      char byte = 1;
      (void)!::write(readyFd, &byte, 1);
    }
    t += 10;
  }
  _exit(0);
}

void waitReady(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) == 1) {
    char byte;
    (void)!::read(fd, &byte, 1);
  }
}

void checkConsistent(const std::string& path) {
  auto store = Store::Open(base::Context::Background(), path);
  ASSERT_TRUE(store) << store.error().Message();
  RawDb raw(path);
  EXPECT_EQ(raw.Text("PRAGMA quick_check"), "ok");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM (SELECT start_ns, lag(end_ns) OVER "
                    "(PARTITION BY iface_id ORDER BY end_ns) AS prev FROM samples) "
                    "WHERE start_ns < prev"),
            0);
  // Each sample's bytes reach every level in the same transaction.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM interfaces i, (SELECT DISTINCT level FROM "
                    "aggregates) l WHERE (SELECT coalesce(sum(rx_bytes),0) FROM samples s "
                    "WHERE s.iface_id=i.id) - (SELECT coalesce(sum(rx_bytes),0) FROM "
                    "aggregates a WHERE a.iface_id=i.id AND a.level=l.level) NOT BETWEEN "
                    "-0.01 AND 0.01"),
            0);
}

TEST(CrashTest, KilledWriterLeavesConsistentFile) {
  TempDir dir;
  const std::string path = dir.File("history.sqlite3");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delayUs(0, 40000);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      writeUntilKilled(path, round, ready[1]);
    }
    ::close(ready[1]);
    // Some rounds are killed while the store is still opening.
    if (round % 4 != 0) waitReady(ready[0]);
    ::usleep(static_cast<useconds_t>(delayUs(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "writer failed with status " << status;
    checkConsistent(path);
  }
  RawDb raw(path);
  EXPECT_GT(raw.Int("SELECT count(*) FROM samples"), 0);
}

}  // namespace
}  // namespace velandra::storage

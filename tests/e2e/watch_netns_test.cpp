// The real binary inside a network namespace of its own while a veth end is
// renamed, removed or made again: the link watcher logs each event, and no
// stored sample spans the change. Needs root, ip(8) and the sqlite3 tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "service_process.h"

namespace velandra::service::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One namespace holding both ends of a veth pair, up, with loopback up.
// Deleted with everything in it, whatever the test did.
class Namespace {
 public:
  Namespace() {
    static std::atomic<int> serial{0};
    std::string tag = std::to_string(::getpid() % 100000) + "-" + std::to_string(serial++);
    name = "vlnd-watch-" + tag;
    ifA = "vwa" + tag;
    ifB = "vwb" + tag;
    renamed = "vwr" + tag;
    ok = run("ip netns add " + name) &&
         run(ip("link add " + ifA + " type veth peer name " + ifB)) &&
         run(ip("link set " + ifA + " up")) && run(ip("link set " + ifB + " up")) &&
         run(ip("link set lo up"));
  }
  ~Namespace() { run("ip netns del " + name); }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  std::string ip(const std::string& args) const { return "ip -n " + name + " " + args; }
  // The kernel's index of `dev`, or empty.
  std::string index(const std::string& dev) const {
    return output("ip netns exec " + name + " cat /sys/class/net/" + dev + "/ifindex 2>/dev/null");
  }

  std::string name, ifA, ifB, renamed;
  bool ok = false;
};

// Answers from the service's database, read while it runs.
class History {
 public:
  explicit History(std::string path) : path_(std::move(path)) {}

  std::string query(const std::string& sql) const {
    return output("sqlite3 -cmd '.timeout 10000' '" + path_ + "' \"" + sql + "\" 2>/dev/null");
  }
  int64_t number(const std::string& sql) const {
    std::string out = query(sql);
    return out.empty() ? -1 : std::strtoll(out.c_str(), nullptr, 10);
  }
  // The samples of `iface`, as a FROM clause with its condition.
  static std::string of(const std::string& iface) {
    return " FROM samples JOIN interfaces ON interfaces.id = iface_id WHERE name = '" + iface + "'";
  }
  int64_t count(const std::string& iface, const std::string& cond = "1") const {
    return number("SELECT count(*)" + of(iface) + " AND " + cond);
  }
  // The end of the latest sample of loopback: it is read, and stored, at every step.
  int64_t lastStep() const { return number("SELECT coalesce(max(end_ns), 0)" + of("lo")); }

 private:
  std::string path_;
};

// Polls `done` every 50 ms for up to 30 s.
template <typename Pred>
bool until(Pred done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

bool skipReason(std::string& why) {
  if (::geteuid() != 0) {
    why = "network namespaces need root";
  } else if (!run("command -v ip") || !run("command -v sqlite3")) {
    why = "ip(8) and the sqlite3 tool are needed";
  } else {
    return false;
  }
  return true;
}

// Room for the time between a step's clock reading and its link dump.
constexpr std::chrono::nanoseconds kMargin = milliseconds(100);

// velandra running inside `ns`, once its link watcher is surely subscribed:
// the watcher starts before the sampling ticks, and a stored sample of the
// veth end comes only from a tick.
struct Running {
  explicit Running(const Namespace& ns)
      : history(dir.sub("estado") + "/history.sqlite3"),
        proc({"-i", "1s", "-t", "2s", "-o", dir.sub("salida"), "-state", dir.sub("estado")},
             dir.sub("err"), {"ip", "netns", "exec", ns.name}) {}

  bool ready(const Namespace& ns) {
    return proc.waitFor("msg=\"velandra iniciado\"") &&
           proc.err().find("lector=netlink") != std::string::npos &&
           until([&] { return history.count(ns.ifA) > 0; });
  }
  // Waits for the next step to be stored, so that a change made now has
  // nearly a whole period before the following reading.
  bool afterStep() {
    int64_t last = history.lastStep();
    return until([&] { return history.lastStep() > last; });
  }

  // After the next stored step, and well clear of it, so that `readBetween`
  // never mistakes that step for one inside a change made now.
  bool clearOfStep() {
    if (!afterStep()) return false;
    const int64_t step = history.lastStep();
    while (nowNs() < step + kMargin.count() * 2) std::this_thread::sleep_for(milliseconds(10));
    return true;
  }
  // Whether a reading fell within [from, to]. Loopback is stored at every
  // step, so its samples show where the readings fell.
  bool readBetween(int64_t from, int64_t to) const {
    const std::string pad = std::to_string(kMargin.count());
    return history.count("lo", "end_ns >= " + std::to_string(from) + " - " + pad +
                                   " AND end_ns <= " + std::to_string(to) + " + " + pad) > 0;
  }
  bool logged(const std::string& text) { return proc.err().find(text) != std::string::npos; }

  Scratch dir;
  History history;
  Process proc;
};

std::string renamedRecord(const std::string& from, const std::string& to,
                          const std::string& index) {
  return "level=INFO msg=\"interfaz renombrada\" de=" + from + " a=" + to + " index=" + index;
}

// With an empty `index`, any index.
std::string removedRecord(const std::string& iface, const std::string& index) {
  return "level=INFO msg=\"interfaz eliminada\" if=" + iface + " index=" + index;
}

std::string identityRecord(const std::string& iface) {
  return "level=INFO msg=\"cambio de identidad de interfaz o de arranque; nueva referencia\" if=" +
         iface;
}

TEST(WatchNetns, RenameAndRemovalAreLoggedAndNoSampleSpansTheRename) {
  std::string why;
  if (skipReason(why)) GTEST_SKIP() << why;
  Namespace ns;
  if (!ns.ok) GTEST_SKIP() << "cannot create a network namespace with a veth pair here";
  const std::string index = ns.index(ns.ifA);
  ASSERT_FALSE(index.empty());

  Running r(ns);
  ASSERT_TRUE(r.proc.started());
  ASSERT_TRUE(r.ready(ns)) << r.proc.err();
  ASSERT_TRUE(r.afterStep()) << r.proc.err();

  // Down first: the watcher learns the old name from that notification.
  const int64_t renameFrom = nowNs();
  ASSERT_TRUE(run(ns.ip("link set dev " + ns.ifA + " down")));
  ASSERT_TRUE(run(ns.ip("link set dev " + ns.ifA + " name " + ns.renamed)));
  ASSERT_TRUE(run(ns.ip("link set " + ns.renamed + " up")));
  const int64_t renameTo = nowNs();
  EXPECT_TRUE(r.proc.waitFor(renamedRecord(ns.ifA, ns.renamed, index))) << r.proc.err();

  // Sampling goes on under the new name.
  EXPECT_TRUE(until([&] { return r.history.count(ns.renamed) >= 2; })) << r.proc.err();
  const int64_t removedFrom = nowNs();
  ASSERT_TRUE(run(ns.ip("link del " + ns.renamed)));
  EXPECT_TRUE(r.proc.waitFor(removedRecord(ns.renamed, index))) << r.proc.err();
  // A step after the removal, which must not trip over the missing link.
  ASSERT_TRUE(r.afterStep()) << r.proc.err();

  r.proc.signal(SIGTERM);
  EXPECT_EQ(r.proc.wait(), 0) << r.proc.err();

  const History& h = r.history;
  const std::string from = std::to_string(renameFrom), to = std::to_string(renameTo);
  EXPECT_GT(h.count(ns.ifA, "end_ns <= " + from), 0);
  for (const std::string& name : {ns.ifA, ns.renamed}) {
    EXPECT_EQ(h.count(name, "start_ns < " + from + " AND end_ns > " + to), 0) << name;
  }
  // Neither name carries a sample across: the old one ends, the new one starts.
  EXPECT_EQ(h.count(ns.ifA, "end_ns > " + to), 0);
  EXPECT_EQ(h.count(ns.renamed, "start_ns < " + from), 0);
  EXPECT_EQ(h.count(ns.renamed, "ifindex = " + index), h.count(ns.renamed));
  EXPECT_EQ(h.count(ns.renamed, "end_ns > " + std::to_string(removedFrom)), 0);
}

TEST(WatchNetns, RenameAndBackWithinOnePeriodStartsAFreshReference) {
  std::string why;
  if (skipReason(why)) GTEST_SKIP() << why;
  Namespace ns;
  if (!ns.ok) GTEST_SKIP() << "cannot create a network namespace with a veth pair here";
  const std::string index = ns.index(ns.ifA);
  ASSERT_FALSE(index.empty());

  Running r(ns);
  ASSERT_TRUE(r.proc.started());
  ASSERT_TRUE(r.ready(ns)) << r.proc.err();
  ASSERT_TRUE(r.clearOfStep()) << r.proc.err();

  // Same name and index on both sides of the renames: only the watcher's
  // generation tells the readings apart. One batch keeps it within a period.
  const std::string batch = r.dir.sub("renames");
  spit(batch, "link set dev " + ns.ifA + " down\nlink set dev " + ns.ifA + " name " + ns.renamed +
                  "\nlink set dev " + ns.renamed + " name " + ns.ifA + "\nlink set dev " + ns.ifA +
                  " up\n");
  const int64_t renameFrom = nowNs();
  ASSERT_TRUE(run(ns.ip("-batch " + batch)));
  const int64_t renameTo = nowNs();
  EXPECT_TRUE(r.proc.waitFor(renamedRecord(ns.ifA, ns.renamed, index))) << r.proc.err();
  EXPECT_TRUE(r.proc.waitFor(renamedRecord(ns.renamed, ns.ifA, index))) << r.proc.err();

  const std::string from = std::to_string(renameFrom), to = std::to_string(renameTo);
  EXPECT_TRUE(until([&] { return r.history.count(ns.ifA, "start_ns > " + to) >= 2; }))
      << r.proc.err();
  r.proc.signal(SIGTERM);
  EXPECT_EQ(r.proc.wait(), 0) << r.proc.err();

  const History& h = r.history;
  EXPECT_EQ(h.count(ns.ifA, "start_ns < " + from + " AND end_ns > " + to), 0);
  EXPECT_EQ(h.count(ns.renamed), 0);
  // With no reading between the renames, the first one after them meets the
  // old reference under a new generation.
  if (!r.readBetween(renameFrom, renameTo)) {
    EXPECT_TRUE(r.logged(identityRecord(ns.ifA))) << r.proc.err();
  }
}

TEST(WatchNetns, RecreatedUnderTheSameNameStartsAFreshReference) {
  std::string why;
  if (skipReason(why)) GTEST_SKIP() << why;
  Namespace ns;
  if (!ns.ok) GTEST_SKIP() << "cannot create a network namespace with a veth pair here";
  const std::string oldIndex = ns.index(ns.ifA);
  ASSERT_FALSE(oldIndex.empty());

  Running r(ns);
  ASSERT_TRUE(r.proc.started());
  ASSERT_TRUE(r.ready(ns)) << r.proc.err();
  ASSERT_TRUE(r.clearOfStep()) << r.proc.err();

  // Removed and made again within one period: same name, another link.
  const std::string batch = r.dir.sub("recreate");
  spit(batch, "link del " + ns.ifA + "\nlink add " + ns.ifA + " type veth peer name " + ns.renamed +
                  "\nlink set " + ns.ifA + " up\nlink set " + ns.renamed + " up\n");
  const int64_t from = nowNs();
  ASSERT_TRUE(run(ns.ip("-batch " + batch)));
  const int64_t to = nowNs();
  const std::string newIndex = ns.index(ns.ifA);
  ASSERT_FALSE(newIndex.empty());
  ASSERT_NE(newIndex, oldIndex);
  EXPECT_TRUE(r.proc.waitFor(removedRecord(ns.ifA, oldIndex))) << r.proc.err();
  EXPECT_TRUE(r.proc.waitFor(removedRecord(ns.ifB, ""))) << r.proc.err();

  const std::string before = std::to_string(from), after = std::to_string(to);
  EXPECT_TRUE(until([&] { return r.history.count(ns.ifA, "start_ns > " + after) >= 2; }))
      << r.proc.err();
  r.proc.signal(SIGTERM);
  EXPECT_EQ(r.proc.wait(), 0) << r.proc.err();

  const History& h = r.history;
  EXPECT_EQ(h.count(ns.ifA, "start_ns < " + before + " AND end_ns > " + after), 0);
  EXPECT_EQ(h.count(ns.ifA, "end_ns <= " + before + " AND ifindex <> " + oldIndex), 0);
  EXPECT_EQ(h.count(ns.ifA, "end_ns > " + after + " AND ifindex <> " + newIndex), 0);
  // A link first seen by the watcher is no rename, whatever its name.
  EXPECT_FALSE(r.logged("interfaz renombrada")) << r.proc.err();
  if (!r.readBetween(from, to)) {
    EXPECT_TRUE(r.logged(identityRecord(ns.ifA))) << r.proc.err();
  }
}

}  // namespace
}  // namespace velandra::service::e2e

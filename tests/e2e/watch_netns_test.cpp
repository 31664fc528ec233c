// The real binary inside a network namespace of its own while a veth end is
// renamed, removed or made again: the link watcher logs each event, and no
// stored sample spans the change. Needs root and ip(8).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/sql.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velandra::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using support::NamedNetns;
using support::Process;
using support::TempDir;
using support::WriteFile;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One namespace holding both ends of a veth pair, up, with loopback up.
// Deleted with everything in it, whatever the test did.
struct Namespace : NamedNetns {
  Namespace() : Namespace(support::UniqueTag()) {}
  explicit Namespace(const std::string& tag)
      : NamedNetns("vlnd-watch-" + tag), ifA("vwa" + tag), ifB("vwb" + tag), renamed("vwr" + tag) {
    ok = Ok() && Ip("link add " + ifA + " type veth peer name " + ifB) &&
         Ip("link set " + ifA + " up") && Ip("link set " + ifB + " up");
  }

  std::string ifA, ifB, renamed;
  bool ok = false;
};

// Answers from the service's database, read while it runs.
class History {
 public:
  explicit History(std::string path) : path_(std::move(path)) {}

  std::string query(const std::string& sql) const {
    std::optional<support::Rows> rows = support::TryQuery(path_, sql);
    return rows ? support::Joined(*rows) : "";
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
  return support::WaitUntil(done, seconds(30), milliseconds(50));
}

// Room for the time between a step's clock reading and its link dump.
constexpr std::chrono::nanoseconds kMargin = milliseconds(100);

// velandra running inside `ns`, once its link watcher is surely subscribed:
// the watcher starts before the sampling ticks, and a stored sample of the
// veth end comes only from a tick.
struct Running {
  explicit Running(const Namespace& ns)
      : history(dir.File("estado") + "/history.sqlite3"),
        proc({.Args = {"-i", "1s", "-t", "2s", "-o", dir.File("salida"), "-state",
                       dir.File("estado")},
              .Prefix = ns.Exec(),
              .ErrFile = dir.File("err")}) {}

  bool ready(const Namespace& ns) {
    return proc.WaitForErr("msg=\"velandra iniciado\"") &&
           proc.Err().find("lector=netlink") != std::string::npos &&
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
  bool logged(const std::string& text) { return proc.Err().find(text) != std::string::npos; }

  TempDir dir;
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

// velandra running in a namespace of its own with a veth pair, its watcher
// subscribed. Skipped where namespaces cannot be made.
class WatchNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ns.emplace();
    if (!ns->ok) GTEST_SKIP() << "cannot create a network namespace with a veth pair here";
    index = ns->Index(ns->ifA);
    ASSERT_FALSE(index.empty());
    r.emplace(*ns);
    ASSERT_TRUE(r->proc.Started());
    ASSERT_TRUE(r->ready(*ns)) << r->proc.Err();
  }

  std::optional<Namespace> ns;
  // The kernel's index of the first veth end before the test changes anything.
  std::string index;
  // Declared after the namespace: the binary stops before the namespace goes.
  std::optional<Running> r;
};

TEST_F(WatchNetns, RenameAndRemovalAreLoggedAndNoSampleSpansTheRename) {
  ASSERT_TRUE(r->afterStep()) << r->proc.Err();

  // Down first: the watcher learns the old name from that notification.
  const int64_t renameFrom = nowNs();
  ASSERT_TRUE(ns->Ip("link set dev " + ns->ifA + " down"));
  ASSERT_TRUE(ns->Ip("link set dev " + ns->ifA + " name " + ns->renamed));
  ASSERT_TRUE(ns->Ip("link set " + ns->renamed + " up"));
  const int64_t renameTo = nowNs();
  EXPECT_TRUE(r->proc.WaitForErr(renamedRecord(ns->ifA, ns->renamed, index))) << r->proc.Err();

  // Sampling goes on under the new name.
  EXPECT_TRUE(until([&] { return r->history.count(ns->renamed) >= 2; })) << r->proc.Err();
  const int64_t removedFrom = nowNs();
  ASSERT_TRUE(ns->Ip("link del " + ns->renamed));
  EXPECT_TRUE(r->proc.WaitForErr(removedRecord(ns->renamed, index))) << r->proc.Err();
  // A step after the removal, which must not trip over the missing link.
  ASSERT_TRUE(r->afterStep()) << r->proc.Err();

  r->proc.Signal(SIGTERM);
  EXPECT_EQ(r->proc.ExitStatus(), 0) << r->proc.Err();

  const History& h = r->history;
  const std::string from = std::to_string(renameFrom), to = std::to_string(renameTo);
  EXPECT_GT(h.count(ns->ifA, "end_ns <= " + from), 0);
  for (const std::string& name : {ns->ifA, ns->renamed}) {
    EXPECT_EQ(h.count(name, "start_ns < " + from + " AND end_ns > " + to), 0) << name;
  }
  // Neither name carries a sample across: the old one ends, the new one starts.
  EXPECT_EQ(h.count(ns->ifA, "end_ns > " + to), 0);
  EXPECT_EQ(h.count(ns->renamed, "start_ns < " + from), 0);
  EXPECT_EQ(h.count(ns->renamed, "ifindex = " + index), h.count(ns->renamed));
  EXPECT_EQ(h.count(ns->renamed, "end_ns > " + std::to_string(removedFrom)), 0);
}

TEST_F(WatchNetns, RenameAndBackWithinOnePeriodStartsAFreshReference) {
  ASSERT_TRUE(r->clearOfStep()) << r->proc.Err();

  // Same name and index on both sides of the renames: only the watcher's
  // generation tells the readings apart. One batch keeps it within a period.
  const std::string batch = r->dir.File("renames");
  WriteFile(batch, "link set dev " + ns->ifA + " down\nlink set dev " + ns->ifA + " name " +
                       ns->renamed + "\nlink set dev " + ns->renamed + " name " + ns->ifA +
                       "\nlink set dev " + ns->ifA + " up\n");
  const int64_t renameFrom = nowNs();
  ASSERT_TRUE(ns->Ip("-batch " + batch));
  const int64_t renameTo = nowNs();
  EXPECT_TRUE(r->proc.WaitForErr(renamedRecord(ns->ifA, ns->renamed, index))) << r->proc.Err();
  EXPECT_TRUE(r->proc.WaitForErr(renamedRecord(ns->renamed, ns->ifA, index))) << r->proc.Err();

  const std::string from = std::to_string(renameFrom), to = std::to_string(renameTo);
  EXPECT_TRUE(until([&] { return r->history.count(ns->ifA, "start_ns > " + to) >= 2; }))
      << r->proc.Err();
  r->proc.Signal(SIGTERM);
  EXPECT_EQ(r->proc.ExitStatus(), 0) << r->proc.Err();

  const History& h = r->history;
  EXPECT_EQ(h.count(ns->ifA, "start_ns < " + from + " AND end_ns > " + to), 0);
  EXPECT_EQ(h.count(ns->renamed), 0);
  // With no reading between the renames, the first one after them meets the
  // old reference under a new generation.
  if (!r->readBetween(renameFrom, renameTo)) {
    EXPECT_TRUE(r->logged(identityRecord(ns->ifA))) << r->proc.Err();
  }
}

TEST_F(WatchNetns, RecreatedUnderTheSameNameStartsAFreshReference) {
  const std::string oldIndex = index;
  ASSERT_TRUE(r->clearOfStep()) << r->proc.Err();

  // Removed and made again within one period: same name, another link.
  const std::string batch = r->dir.File("recreate");
  WriteFile(batch, "link del " + ns->ifA + "\nlink add " + ns->ifA + " type veth peer name " +
                       ns->renamed + "\nlink set " + ns->ifA + " up\nlink set " + ns->renamed +
                       " up\n");
  const int64_t from = nowNs();
  ASSERT_TRUE(ns->Ip("-batch " + batch));
  const int64_t to = nowNs();
  const std::string newIndex = ns->Index(ns->ifA);
  ASSERT_FALSE(newIndex.empty());
  ASSERT_NE(newIndex, oldIndex);
  EXPECT_TRUE(r->proc.WaitForErr(removedRecord(ns->ifA, oldIndex))) << r->proc.Err();
  EXPECT_TRUE(r->proc.WaitForErr(removedRecord(ns->ifB, ""))) << r->proc.Err();

  const std::string before = std::to_string(from), after = std::to_string(to);
  EXPECT_TRUE(until([&] { return r->history.count(ns->ifA, "start_ns > " + after) >= 2; }))
      << r->proc.Err();
  r->proc.Signal(SIGTERM);
  EXPECT_EQ(r->proc.ExitStatus(), 0) << r->proc.Err();

  const History& h = r->history;
  EXPECT_EQ(h.count(ns->ifA, "start_ns < " + before + " AND end_ns > " + after), 0);
  EXPECT_EQ(h.count(ns->ifA, "end_ns <= " + before + " AND ifindex <> " + oldIndex), 0);
  EXPECT_EQ(h.count(ns->ifA, "end_ns > " + after + " AND ifindex <> " + newIndex), 0);
  // A link first seen by the watcher is no rename, whatever its name.
  EXPECT_FALSE(r->logged("interfaz renombrada")) << r->proc.Err();
  if (!r->readBetween(from, to)) {
    EXPECT_TRUE(r->logged(identityRecord(ns->ifA))) << r->proc.Err();
  }
}

}  // namespace
}  // namespace velandra::e2e

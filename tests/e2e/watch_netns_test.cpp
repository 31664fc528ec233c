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
      : NamedNetns("vlnd-watch-" + tag), IfA("vwa" + tag), IfB("vwb" + tag), Renamed("vwr" + tag) {
    Ok = NamedNetns::Ok() && Ip("link add " + IfA + " type veth peer name " + IfB) &&
         Ip("link set " + IfA + " up") && Ip("link set " + IfB + " up");
  }

  std::string IfA, IfB, Renamed;
  bool Ok = false;
};

// Answers from the service's database, read while it runs.
class History {
 public:
  explicit History(std::string path) : path_(std::move(path)) {}

  std::string Query(const std::string& sql) const {
    std::optional<support::Rows> rows = support::TryQuery(path_, sql);
    return rows ? support::Joined(*rows) : "";
  }
  int64_t Number(const std::string& sql) const {
    std::string out = Query(sql);
    return out.empty() ? -1 : std::strtoll(out.c_str(), nullptr, 10);
  }
  // The samples of `iface`, as a FROM clause with its condition.
  static std::string Of(const std::string& iface) {
    return " FROM samples JOIN interfaces ON interfaces.id = iface_id WHERE name = '" + iface + "'";
  }
  int64_t Count(const std::string& iface, const std::string& cond = "1") const {
    return Number("SELECT count(*)" + Of(iface) + " AND " + cond);
  }
  // The end of the latest sample of loopback: it is read, and stored, at every step.
  int64_t LastStep() const { return Number("SELECT coalesce(max(end_ns), 0)" + Of("lo")); }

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
      : History(Dir.File("estado") + "/history.sqlite3"),
        Proc({.Args = {"-i", "1s", "-t", "2s", "-o", Dir.File("salida"), "-state",
                       Dir.File("estado")},
              .Prefix = ns.Exec(),
              .ErrFile = Dir.File("err")}) {}

  bool Ready(const Namespace& ns) {
    return Proc.WaitForErr("msg=\"velandra iniciado\"") &&
           Proc.Err().find("lector=netlink") != std::string::npos &&
           until([&] { return History.Count(ns.IfA) > 0; });
  }
  // Waits for the next step to be stored, so that a change made now has
  // nearly a whole period before the following reading.
  bool AfterStep() {
    int64_t last = History.LastStep();
    return until([&] { return History.LastStep() > last; });
  }

  // After the next stored step, and well clear of it, so that `ReadBetween`
  // never mistakes that step for one inside a change made now.
  bool ClearOfStep() {
    if (!AfterStep()) return false;
    const int64_t step = History.LastStep();
    while (nowNs() < step + kMargin.count() * 2) std::this_thread::sleep_for(milliseconds(10));
    return true;
  }
  // Whether a reading fell within [from, to]. Loopback is stored at every
  // step, so its samples show where the readings fell.
  bool ReadBetween(int64_t from, int64_t to) const {
    const std::string pad = std::to_string(kMargin.count());
    return History.Count("lo", "end_ns >= " + std::to_string(from) + " - " + pad +
                                   " AND end_ns <= " + std::to_string(to) + " + " + pad) > 0;
  }
  bool Logged(const std::string& text) { return Proc.Err().find(text) != std::string::npos; }

  TempDir Dir;
  e2e::History History;
  Process Proc;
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
    ns_.emplace();
    if (!ns_->Ok) GTEST_SKIP() << "cannot create a network namespace with a veth pair here";
    index_ = ns_->Index(ns_->IfA);
    ASSERT_FALSE(index_.empty());
    r_.emplace(*ns_);
    ASSERT_TRUE(r_->Proc.Started());
    ASSERT_TRUE(r_->Ready(*ns_)) << r_->Proc.Err();
  }

  std::optional<Namespace> ns_;
  // The kernel's index of the first veth end before the test changes anything.
  std::string index_;
  // Declared after the namespace: the binary stops before the namespace goes.
  std::optional<Running> r_;
};

TEST_F(WatchNetns, RenameAndRemovalAreLoggedAndNoSampleSpansTheRename) {
  ASSERT_TRUE(r_->AfterStep()) << r_->Proc.Err();

  // Down first: the watcher learns the old name from that notification.
  const int64_t renameFrom = nowNs();
  ASSERT_TRUE(ns_->Ip("link set dev " + ns_->IfA + " down"));
  ASSERT_TRUE(ns_->Ip("link set dev " + ns_->IfA + " name " + ns_->Renamed));
  ASSERT_TRUE(ns_->Ip("link set " + ns_->Renamed + " up"));
  const int64_t renameTo = nowNs();
  EXPECT_TRUE(r_->Proc.WaitForErr(renamedRecord(ns_->IfA, ns_->Renamed, index_))) << r_->Proc.Err();

  // Sampling goes on under the new name.
  EXPECT_TRUE(until([&] { return r_->History.Count(ns_->Renamed) >= 2; })) << r_->Proc.Err();
  const int64_t removedFrom = nowNs();
  ASSERT_TRUE(ns_->Ip("link del " + ns_->Renamed));
  EXPECT_TRUE(r_->Proc.WaitForErr(removedRecord(ns_->Renamed, index_))) << r_->Proc.Err();
  // A step after the removal, which must not trip over the missing link.
  ASSERT_TRUE(r_->AfterStep()) << r_->Proc.Err();

  r_->Proc.Signal(SIGTERM);
  EXPECT_EQ(r_->Proc.ExitStatus(), 0) << r_->Proc.Err();

  const History& h = r_->History;
  const std::string from = std::to_string(renameFrom), to = std::to_string(renameTo);
  EXPECT_GT(h.Count(ns_->IfA, "end_ns <= " + from), 0);
  for (const std::string& name : {ns_->IfA, ns_->Renamed}) {
    EXPECT_EQ(h.Count(name, "start_ns < " + from + " AND end_ns > " + to), 0) << name;
  }
  // Neither name carries a sample across: the old one ends, the new one starts.
  EXPECT_EQ(h.Count(ns_->IfA, "end_ns > " + to), 0);
  EXPECT_EQ(h.Count(ns_->Renamed, "start_ns < " + from), 0);
  EXPECT_EQ(h.Count(ns_->Renamed, "ifindex = " + index_), h.Count(ns_->Renamed));
  EXPECT_EQ(h.Count(ns_->Renamed, "end_ns > " + std::to_string(removedFrom)), 0);
}

TEST_F(WatchNetns, RenameAndBackWithinOnePeriodStartsAFreshReference) {
  ASSERT_TRUE(r_->ClearOfStep()) << r_->Proc.Err();

  // Same name and index on both sides of the renames: only the watcher's
  // generation tells the readings apart. One batch keeps it within a period.
  const std::string batch = r_->Dir.File("renames");
  WriteFile(batch, "link set dev " + ns_->IfA + " down\nlink set dev " + ns_->IfA + " name " +
                       ns_->Renamed + "\nlink set dev " + ns_->Renamed + " name " + ns_->IfA +
                       "\nlink set dev " + ns_->IfA + " up\n");
  const int64_t renameFrom = nowNs();
  ASSERT_TRUE(ns_->Ip("-batch " + batch));
  const int64_t renameTo = nowNs();
  EXPECT_TRUE(r_->Proc.WaitForErr(renamedRecord(ns_->IfA, ns_->Renamed, index_))) << r_->Proc.Err();
  EXPECT_TRUE(r_->Proc.WaitForErr(renamedRecord(ns_->Renamed, ns_->IfA, index_))) << r_->Proc.Err();

  const std::string from = std::to_string(renameFrom), to = std::to_string(renameTo);
  EXPECT_TRUE(until([&] { return r_->History.Count(ns_->IfA, "start_ns > " + to) >= 2; }))
      << r_->Proc.Err();
  r_->Proc.Signal(SIGTERM);
  EXPECT_EQ(r_->Proc.ExitStatus(), 0) << r_->Proc.Err();

  const History& h = r_->History;
  EXPECT_EQ(h.Count(ns_->IfA, "start_ns < " + from + " AND end_ns > " + to), 0);
  EXPECT_EQ(h.Count(ns_->Renamed), 0);
  // With no reading between the renames, the first one after them meets the
  // old reference under a new generation.
  if (!r_->ReadBetween(renameFrom, renameTo)) {
    EXPECT_TRUE(r_->Logged(identityRecord(ns_->IfA))) << r_->Proc.Err();
  }
}

TEST_F(WatchNetns, RecreatedUnderTheSameNameStartsAFreshReference) {
  const std::string oldIndex = index_;
  ASSERT_TRUE(r_->ClearOfStep()) << r_->Proc.Err();

  // Removed and made again within one period: same name, another link.
  const std::string batch = r_->Dir.File("recreate");
  WriteFile(batch, "link del " + ns_->IfA + "\nlink add " + ns_->IfA + " type veth peer name " +
                       ns_->Renamed + "\nlink set " + ns_->IfA + " up\nlink set " + ns_->Renamed +
                       " up\n");
  const int64_t from = nowNs();
  ASSERT_TRUE(ns_->Ip("-batch " + batch));
  const int64_t to = nowNs();
  const std::string newIndex = ns_->Index(ns_->IfA);
  ASSERT_FALSE(newIndex.empty());
  ASSERT_NE(newIndex, oldIndex);
  EXPECT_TRUE(r_->Proc.WaitForErr(removedRecord(ns_->IfA, oldIndex))) << r_->Proc.Err();
  EXPECT_TRUE(r_->Proc.WaitForErr(removedRecord(ns_->IfB, ""))) << r_->Proc.Err();

  const std::string before = std::to_string(from), after = std::to_string(to);
  EXPECT_TRUE(until([&] { return r_->History.Count(ns_->IfA, "start_ns > " + after) >= 2; }))
      << r_->Proc.Err();
  r_->Proc.Signal(SIGTERM);
  EXPECT_EQ(r_->Proc.ExitStatus(), 0) << r_->Proc.Err();

  const History& h = r_->History;
  EXPECT_EQ(h.Count(ns_->IfA, "start_ns < " + before + " AND end_ns > " + after), 0);
  EXPECT_EQ(h.Count(ns_->IfA, "end_ns <= " + before + " AND ifindex <> " + oldIndex), 0);
  EXPECT_EQ(h.Count(ns_->IfA, "end_ns > " + after + " AND ifindex <> " + newIndex), 0);
  // A link first seen by the watcher is no rename, whatever its name.
  EXPECT_FALSE(r_->Logged("interfaz renombrada")) << r_->Proc.Err();
  if (!r_->ReadBetween(from, to)) {
    EXPECT_TRUE(r_->Logged(identityRecord(ns_->IfA))) << r_->Proc.Err();
  }
}

}  // namespace
}  // namespace velandra::e2e

// The real binary inside a network namespace of its own, on a host that
// starts and stops containers: veth pairs on a bridge made and deleted in
// rounds while it runs. Names left out with -x never reach the registry, the
// samples, the images or the index; a name excluded after it has history
// loses its images and keeps its history; -ausente stops drawing what has
// been gone for longer. Needs root and ip(8).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/net.h"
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

// The image files in `dir`, names only.
std::vector<std::string> images(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename();
    if (name.ends_with(".png") && !name.starts_with(".")) out.push_back(name);
  }
  return out;
}

bool anyStartsWith(const std::vector<std::string>& names, const std::string& prefix) {
  for (const auto& n : names) {
    if (n.starts_with(prefix)) return true;
  }
  return false;
}

bool hasAll(const std::vector<std::string>& names, const std::string& base) {
  int found = 0;
  for (const char* suffix : {"-dia.png", "-mes.png", "-anual.png"}) {
    for (const auto& n : names) found += n == base + suffix;
  }
  return found == 3;
}

// A namespace with a bridge named as Docker names its own, up; containers'
// veth pairs come and go on it.
struct Host : NamedNetns {
  Host() : NamedNetns("vlnd-ctr-" + support::UniqueTag()) {
    Ok = NamedNetns::Ok() && Ip("link add docker0 type bridge") && Ip("link set docker0 up");
  }
  // A container's pair: one end on the bridge, both up.
  bool AddPair(const std::string& name) {
    return Ip("link add " + name + " type veth peer name " + name + "p") &&
           Ip("link set " + name + " master docker0") && Ip("link set " + name + " up") &&
           Ip("link set " + name + "p up");
  }
  bool DelPair(const std::string& name) { return Ip("link del " + name); }
  bool Ok = false;
};

// The service's options for a test: fast periods, the directories in `dir`.
std::vector<std::string> serviceArgs(const TempDir& dir, std::vector<std::string> extra, int port) {
  std::vector<std::string> a{
      "-i", "1s", "-t", "1s", "-o", dir.File("salida"), "-state", dir.File("estado")};
  if (port > 0) a.insert(a.end(), {"-s", std::to_string(port)});
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

struct Service {
  Service(const Host& ns, const TempDir& dir, std::vector<std::string> extra, int port = 0)
      : Db(dir.File("estado") + "/history.sqlite3"),
        Out(dir.File("salida")),
        Proc({.Args = serviceArgs(dir, std::move(extra), port), .Prefix = ns.Exec()}) {}

  int64_t Number(const std::string& sql) const {
    std::optional<support::Rows> rows = support::TryQuery(Db, sql);
    if (!rows || rows->empty() || rows->front().empty()) return -1;
    return std::strtoll(rows->front().front().c_str(), nullptr, 10);
  }
  int64_t Samples(const std::string& name) const {
    return Number(
        "SELECT count(*) FROM samples JOIN interfaces ON interfaces.id = iface_id WHERE name = '" +
        name + "'");
  }
  // Waits for `n` more stored steps, as loopback's samples count them.
  bool Steps(int n) const {
    const int64_t start = Samples("lo");
    return support::WaitUntil([&] { return Samples("lo") >= start + n; }, seconds(60),
                              milliseconds(50));
  }
  bool Stop() {
    Proc.Signal(SIGTERM);
    return Proc.ExitStatus(seconds(60)) == 0;
  }

  std::string Db;
  std::string Out;
  Process Proc;
};

TEST(ExcludeNetns, ExcludedVethsLeaveNoTraceWhileTheBridgeAndLoopbackAreKept) {
  if (std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  if (!support::HaveCommand("curl")) GTEST_SKIP() << "curl is not installed";
  Host ns;
  if (!ns.Ok) GTEST_SKIP() << "cannot create a network namespace with a bridge here";
  TempDir dir;
  const int port = support::FreePort();
  Service svc(ns, dir, {"-x", "veth*"}, port);
  ASSERT_TRUE(svc.Proc.WaitForErr("msg=\"velandra iniciado\"")) << svc.Proc.Err();
  EXPECT_NE(svc.Proc.Err().find("excluir=veth*"), std::string::npos) << svc.Proc.Err();

  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> pairs;
    for (int i = 0; i < 5; ++i)
      pairs.push_back("veth" + std::to_string(round) + "c" + std::to_string(i));
    for (const auto& p : pairs) ASSERT_TRUE(ns.AddPair(p)) << p;
    ASSERT_TRUE(svc.Steps(3)) << svc.Proc.Err();
    for (const auto& p : pairs) ASSERT_TRUE(ns.DelPair(p)) << p;
    ASSERT_TRUE(svc.Steps(2)) << svc.Proc.Err();
  }
  // A rendering pass after the last round.
  ASSERT_TRUE(support::WaitUntil([&] { return hasAll(images(svc.Out), "docker0"); }, seconds(60)))
      << svc.Proc.Err();
  support::Outcome page =
      ns.Run({"curl", "-sS", "--max-time", "20", "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_EQ(page.Status, 0) << page.Err;

  EXPECT_EQ(svc.Number("SELECT count(*) FROM interfaces WHERE name LIKE 'veth%'"), 0);
  EXPECT_EQ(svc.Number("SELECT count(*) FROM samples JOIN interfaces ON id = iface_id "
                       "WHERE name LIKE 'veth%'"),
            0);
  EXPECT_FALSE(anyStartsWith(images(svc.Out), "veth"));
  EXPECT_EQ(page.Out.find("veth"), std::string::npos) << page.Out;
  for (const char* kept : {"docker0", "lo"}) {
    EXPECT_GT(svc.Samples(kept), 0) << kept;
    EXPECT_TRUE(hasAll(images(svc.Out), kept)) << kept;
    EXPECT_NE(page.Out.find(std::string("id=\"") + kept + "\""), std::string::npos) << page.Out;
  }
  EXPECT_TRUE(svc.Stop()) << svc.Proc.Err();
}

#if defined(VELANDRA_INFORME_BINARY)
TEST(ExcludeNetns, ANameExcludedAfterItsHistoryLosesItsImagesAndKeepsItsHistory) {
  if (std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  Host ns;
  NamedNetns peer("vlnd-ctrp-" + support::UniqueTag());
  if (!ns.Ok || !peer.Ok()) GTEST_SKIP() << "cannot create network namespaces here";
  // A container whose end lies in a namespace of its own, so that traffic crosses the pair.
  ASSERT_TRUE(ns.Ip("link add vethold type veth peer name ceth0 netns " + peer.Name()));
  ASSERT_TRUE(ns.Ip("addr add 10.77.0.1/24 dev vethold") && ns.Ip("link set vethold up"));
  ASSERT_TRUE(peer.Ip("addr add 10.77.0.2/24 dev ceth0") && peer.Ip("link set ceth0 up"));
  TempDir dir;
  {
    Service first(ns, dir, {});
    ASSERT_TRUE(first.Proc.WaitForErr("msg=\"velandra iniciado\"")) << first.Proc.Err();
    ASSERT_TRUE(first.Steps(2)) << first.Proc.Err();
    // A hundred datagrams across the pair, to a port nobody listens on.
    ASSERT_EQ(
        ns.Run({"bash", "-c", "for i in $(seq 100); do echo velandra >/dev/udp/10.77.0.2/9; done"})
            .Status,
        0);
    ASSERT_TRUE(first.Steps(2)) << first.Proc.Err();
    ASSERT_TRUE(
        support::WaitUntil([&] { return hasAll(images(first.Out), "vethold"); }, seconds(60)));
    ASSERT_TRUE(first.Stop()) << first.Proc.Err();
  }
  Service svc(ns, dir, {"-x", "veth*"});
  const int64_t kept = svc.Samples("vethold");
  ASSERT_GT(kept, 0);
  ASSERT_TRUE(svc.Proc.WaitForErr("msg=\"gráficas iniciales generadas\"")) << svc.Proc.Err();
  EXPECT_NE(
      svc.Proc.Err().find("msg=\"retiradas las gráficas de interfaces que ya no se dibujan\""),
      std::string::npos)
      << svc.Proc.Err();
  EXPECT_FALSE(anyStartsWith(images(svc.Out), "vethold"));
  EXPECT_TRUE(hasAll(images(svc.Out), "docker0"));
  ASSERT_TRUE(svc.Steps(2)) << svc.Proc.Err();
  EXPECT_EQ(svc.Samples("vethold"), kept) << "history stays, and nothing more is stored";
  EXPECT_FALSE(anyStartsWith(images(svc.Out), "vethold"));
  ASSERT_TRUE(svc.Stop()) << svc.Proc.Err();

  support::Outcome report = support::Run(
      {.Args = {"-state", dir.File("estado"), "-f", "csv"}, .Program = VELANDRA_INFORME_BINARY});
  ASSERT_EQ(report.Status, 0) << report.Err;
  EXPECT_NE(report.Out.find("vethold"), std::string::npos) << report.Out;
}
#endif

TEST(ExcludeNetns, AnInterfaceGoneLongerThanAusenteIsNoLongerDrawn) {
  if (std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  Host ns;
  if (!ns.Ok) GTEST_SKIP() << "cannot create a network namespace with a bridge here";
  TempDir dir;
  Service svc(ns, dir, {"-ausente", "2s"});
  ASSERT_TRUE(ns.AddPair("vethgone"));
  ASSERT_TRUE(svc.Proc.WaitForErr("msg=\"velandra iniciado\"")) << svc.Proc.Err();
  ASSERT_TRUE(support::WaitUntil([&] { return hasAll(images(svc.Out), "vethgone"); }, seconds(60)))
      << svc.Proc.Err();
  ASSERT_TRUE(support::WaitUntil([&] { return svc.Samples("vethgone") > 1; }, seconds(60)))
      << svc.Proc.Err();
  ASSERT_TRUE(ns.DelPair("vethgone"));
  EXPECT_TRUE(
      support::WaitUntil([&] { return !anyStartsWith(images(svc.Out), "vethgone"); }, seconds(60)))
      << svc.Proc.Err();
  EXPECT_GT(svc.Samples("vethgone"), 0) << "its history is still there";
  EXPECT_EQ(svc.Number("SELECT count(*) FROM interfaces WHERE name = 'vethgone'"), 1);
  // Two more passes: it stays undrawn, while the bridge is drawn on.
  ASSERT_TRUE(svc.Steps(3)) << svc.Proc.Err();
  EXPECT_FALSE(anyStartsWith(images(svc.Out), "vethgone"));
  EXPECT_TRUE(hasAll(images(svc.Out), "docker0"));
  EXPECT_TRUE(svc.Stop()) << svc.Proc.Err();
}

}  // namespace
}  // namespace velandra::e2e

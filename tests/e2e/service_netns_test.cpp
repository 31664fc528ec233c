// The real binary inside a network namespace, counting traffic that crosses a
// veth pair whose other end lives in a second namespace. Needs root and ip(8).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// Two namespaces joined by a veth pair with fixed addresses and static
// neighbours, and no IPv6, so that nearly nothing but the test's traffic
// crosses the link. Removed with everything in them.
class Link {
 public:
  Link() : Link(support::UniqueTag()) {}
  explicit Link(const std::string& tag)
      : NsA("vlnd-e2e-" + tag + "-a"),
        NsB("vlnd-e2e-" + tag + "-b"),
        IfA("vla" + tag),
        IfB("vlb" + tag) {
    Ok = NsA.Ok() && NsB.Ok();
    for (const NamedNetns* ns : {&NsA, &NsB}) {
      Ok = Ok && ns->Run({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                          "net.ipv6.conf.default.disable_ipv6=1"})
                         .Status == 0;
    }
    Ok = Ok &&
         NsA.Ip("link add " + IfA + " address " + kMacA + " type veth peer name " + IfB +
                " address " + kMacB + " netns " + NsB.Name()) &&
         NsA.Ip("addr add " + std::string(kAddrA) + "/24 dev " + IfA) &&
         NsB.Ip("addr add " + std::string(kAddrB) + "/24 dev " + IfB) &&
         NsA.Ip("neigh replace " + std::string(kAddrB) + " lladdr " + kMacB + " dev " + IfA +
                " nud permanent") &&
         NsB.Ip("neigh replace " + std::string(kAddrA) + " lladdr " + kMacA + " dev " + IfB +
                " nud permanent") &&
         NsA.Ip("link set " + IfA + " up") && NsB.Ip("link set " + IfB + " up");
  }

  static constexpr const char* kAddrA = "10.213.77.1";
  static constexpr const char* kAddrB = "10.213.77.2";
  static constexpr const char* kMacA = "02:76:6c:00:00:01";
  static constexpr const char* kMacB = "02:76:6c:00:00:02";
  static constexpr int kPortA = 39001;
  static constexpr int kPortB = 39002;

  NamedNetns NsA, NsB;
  std::string IfA, IfB;
  bool Ok = false;
};

// A child process inside namespace `ns`; returns its pid. `body` gives the exit status.
template <typename Body>
pid_t inNamespace(const NamedNetns& ns, Body body) {
  const std::string file = ns.File();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(100);
  ::_exit(body());
}

sockaddr_in address(const char* ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

// Binds a UDP port and holds it until `hold` closes, so that datagrams are
// dropped quietly instead of drawing ICMP replies onto the link.
pid_t sink(const NamedNetns& ns, const char* ip, int port, const int hold[2]) {
  return inNamespace(ns, [&] {
    ::close(hold[1]);
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = address(ip, port);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 101;
    char byte;
    while (::read(hold[0], &byte, 1) > 0) {
    }
    return 0;
  });
}

// Sends `count` datagrams of `payload` bytes at a steady pace; the exit status
// is 0 only when every one left.
pid_t sender(const NamedNetns& ns, const char* ip, int port, int count, size_t payload) {
  return inNamespace(ns, [&] {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = address(ip, port);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 102;
    std::vector<char> data(payload, 'v');
    for (int i = 0; i < count; ++i) {
      if (::send(s, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) return 103;
      std::this_thread::sleep_for(milliseconds(4));
    }
    return 0;
  });
}

double number(const std::string& db, const std::string& sql) {
  std::optional<support::Rows> rows = support::TryQuery(db, sql);
  if (!rows || rows->empty() || rows->front().empty()) return -1;
  return std::strtod(rows->front().front().c_str(), nullptr);
}

// Polls `done` every 100 ms; the bound only guards against a hang.
template <typename Pred>
bool until(Pred done) {
  return support::WaitUntil(done, seconds(90), milliseconds(100));
}

TEST(ServiceNetns, StoredSamplesMatchTheTrafficSentAndAggregatesMatchSamples) {
  if (std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  Link link;
  if (!link.Ok) GTEST_SKIP() << "cannot create network namespaces and a veth pair here";

  TempDir dir;
  std::string out = dir.File("salida");
  std::string state = dir.File("estado");
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  pid_t sinkA = sink(link.NsA, Link::kAddrA, Link::kPortA, hold);
  pid_t sinkB = sink(link.NsB, Link::kAddrB, Link::kPortB, hold);
  ::close(hold[0]);

  // Two-second readings: a step held up by a loaded host for more than three
  // periods voids its span, and the traffic in it with it.
  Process velandra({.Args = {"-o", out, "-state", state, "-i", "2s", "-t", "4s"},
                    .Prefix = link.NsA.Exec(),
                    .ErrFile = dir.File("err")});
  ASSERT_TRUE(velandra.WaitForErr("msg=\"velandra iniciado\"")) << velandra.Err();
  // The initial rendering pass comes between the first two readings; under a
  // loaded sanitizer build it can outlast three periods and void that first
  // span. Traffic starts once it is over and a later reading has been stored.
  ASSERT_TRUE(velandra.Await(
      [&] {
        const std::string err = velandra.Err();
        return err.find("iniciales generadas") != std::string::npos ||
               err.find("renderizado inicial con errores") != std::string::npos;
      },
      seconds(120)))
      << velandra.Err();
  std::string db = state + "/history.sqlite3";
  std::string ofA =
      " FROM samples JOIN interfaces ON interfaces.id = iface_id WHERE name = '" + link.IfA + "'";
  double before = number(db, "SELECT count(*)" + ofA);
  ASSERT_TRUE(until([&] { return number(db, "SELECT count(*)" + ofA) > before; }))
      << velandra.Err();

  // About ten seconds of traffic each way.
  constexpr int kToA = 2500, kToB = 1200;
  constexpr size_t kPayloadToA = 1000, kPayloadToB = 400;
  pid_t toA = sender(link.NsB, Link::kAddrA, Link::kPortA, kToA, kPayloadToA);
  pid_t toB = sender(link.NsA, Link::kAddrB, Link::kPortB, kToB, kPayloadToB);
  EXPECT_EQ(support::Reap(toA), 0);
  EXPECT_EQ(support::Reap(toB), 0);
  // IPv4 and UDP headers always; the Ethernet header as the veth counts it.
  auto least = [](int count, size_t payload) { return count * (payload + 28.0); };
  auto most = [](int count, size_t payload) { return count * (payload + 28.0 + 14.0) + 2048; };
  // A reading after the traffic closes the last interval over it.
  const double sentUntil =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  EXPECT_TRUE(until([&] { return number(db, "SELECT max(end_ns)" + ofA) > sentUntil; }))
      << velandra.Err();
  velandra.Signal(SIGTERM);
  EXPECT_EQ(velandra.ExitStatus(), 0) << velandra.Err();
  ::close(hold[1]);
  EXPECT_EQ(support::Reap(sinkA), 0);
  EXPECT_EQ(support::Reap(sinkB), 0);

  double rx = number(db, "SELECT sum(rx_bytes)" + ofA);
  double tx = number(db, "SELECT sum(tx_bytes)" + ofA);
  EXPECT_GE(rx, least(kToA, kPayloadToA));
  EXPECT_LE(rx, most(kToA, kPayloadToA));
  EXPECT_GE(tx, least(kToB, kPayloadToB));
  EXPECT_LE(tx, most(kToB, kPayloadToB));
  EXPECT_EQ(number(db, "SELECT count(*)" + ofA + " AND (rx_valid = 0 OR tx_valid = 0)"), 0);

  for (int level : {60, 1800, 21600}) {
    std::string agg =
        " FROM aggregates JOIN interfaces ON interfaces.id = iface_id WHERE name = '" + link.IfA +
        "' AND level = " + std::to_string(level);
    EXPECT_NEAR(number(db, "SELECT sum(rx_bytes)" + agg), rx, 1e-6 * rx + 1) << level;
    EXPECT_NEAR(number(db, "SELECT sum(tx_bytes)" + agg), tx, 1e-6 * tx + 1) << level;
  }
}

}  // namespace
}  // namespace velandra::e2e

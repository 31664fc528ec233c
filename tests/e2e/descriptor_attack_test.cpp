// The real binary under a descriptor limit of 256 while a client in another
// network namespace holds a thousand connections to its web view open: the
// recorder still stores every sampling step and draws every image, another
// client is still answered, and the time at the cap makes one WARN and one
// INFO. Also: the binary raises its soft descriptor limit to the hard one.
// Needs root, ip(8), prlimit(1), curl and the sqlite3 tool.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace velandra::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using support::NamedNetns;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The server's namespace and the clients' one, joined by a veth pair; the
// clients' end has two addresses, one for the attacker and one for a client
// that only wants the page.
class Pair {
 public:
  Pair() : Pair(support::UniqueTag()) {}
  explicit Pair(const std::string& tag)
      : Server("vlnd-fd-" + tag + "-s"), Clients("vlnd-fd-" + tag + "-c") {
    const std::string ifS = "vfs" + tag, ifC = "vfc" + tag;
    Ok =
        Server.Ok() && Clients.Ok() &&
        Server.Ip("link add " + ifS + " type veth peer name " + ifC + " netns " + Clients.Name()) &&
        Server.Ip("addr add " + std::string(kServer) + "/24 dev " + ifS) &&
        Clients.Ip("addr add " + std::string(kAttacker) + "/24 dev " + ifC) &&
        Clients.Ip("addr add " + std::string(kOther) + "/24 dev " + ifC) &&
        Server.Ip("link set " + ifS + " up") && Clients.Ip("link set " + ifC + " up");
  }

  static constexpr const char* kServer = "10.214.9.1";
  static constexpr const char* kAttacker = "10.214.9.2";
  static constexpr const char* kOther = "10.214.9.3";
  static constexpr int kPort = 39180;

  NamedNetns Server, Clients;
  bool Ok = false;
};

// One connection of the attacker: silent, or keep-alive after a request.
int connectTo(const sockaddr_in& to, bool ask) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const timeval limit{2, 0};  // bounds connect() should the backlog be full
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  if (ask) {
    static constexpr char kRequest[] = "GET / HTTP/1.1\r\nHost: velandra\r\n\r\n";
    ::send(s, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
  }
  ::fcntl(s, F_SETFL, O_NONBLOCK);
  return s;
}

// In the clients' namespace: opens 1,000 connections from the attacker's
// address, half of them asking for the page once, says so on `ready`, and
// reopens each one the server closes until `stop` is closed. Bounded in
// reconnections per round and in all.
pid_t attacker(const NamedNetns& ns, int ready, int stop, int stopWriter) {
  const std::string file = ns.File();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(stopWriter);
  const int nsFd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) ::_exit(100);
  constexpr size_t kHeld = 1000;
  const rlimit lim{4096, 4096};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(101);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Pair::kPort);
  ::inet_pton(AF_INET, Pair::kServer, &to.sin_addr);

  std::vector<pollfd> fds(kHeld + 1);
  for (size_t i = 0; i < kHeld; ++i) fds[i] = {connectTo(to, i % 2 == 0), POLLIN, 0};
  fds[kHeld] = {stop, POLLIN, 0};
  if (::write(ready, "r", 1) != 1) ::_exit(102);
  char buf[4096];
  for (int reopened = 0; reopened < 200000;) {
    if (::poll(fds.data(), fds.size(), 200) < 0) continue;
    if (fds[kHeld].revents != 0) break;
    int thisRound = 0;
    for (size_t i = 0; i < kHeld; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents == 0) continue;
      if (fds[i].fd >= 0 && ::recv(fds[i].fd, buf, sizeof buf, 0) > 0) continue;  // an answer
      if (thisRound == 50) continue;
      if (fds[i].fd >= 0) ::close(fds[i].fd);
      fds[i].fd = connectTo(to, i % 2 == 0);
      ++thisRound;
      ++reopened;
    }
    if (thisRound > 0) std::this_thread::sleep_for(milliseconds(10));
  }
  ::_exit(0);
}

int64_t mtimeNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::map<std::string, int64_t> imageTimes(const std::string& dir) {
  std::map<std::string, int64_t> times;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename();
    if (name.ends_with(".png") && !name.starts_with(".")) times[name] = mtimeNs(entry.path());
  }
  return times;
}

const std::string kAtCap =
    "límite de conexiones HTTP alcanzado; se cierran las inactivas y se rechazan las nuevas";
const std::string kEased = "conexiones HTTP de nuevo por debajo del límite";

// The first column of the first row of `sql`, as text; empty while it cannot be read.
std::string text(const std::string& db, const std::string& sql) {
  const auto rows = support::TryQuery(db, sql);
  return rows && !rows->empty() && !rows->front().empty() ? rows->front().front() : "";
}

TEST(DescriptorAttack, AThousandHeldConnectionsNeitherBlindTheRecorderNorShutOutOthers) {
  if (const std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const char* tool : {"prlimit", "curl"}) {
    if (!support::HaveCommand(tool)) GTEST_SKIP() << tool << " is needed";
  }
  Pair pair;
  if (!pair.Ok) GTEST_SKIP() << "cannot create network namespaces and a veth pair here";

  support::TempDir dir;
  const std::string out = dir.File("salida"), db = dir.File("estado/history.sqlite3");
  std::vector<std::string> prefix{"prlimit", "--nofile=256:256"};
  for (const std::string& word : pair.Server.Exec()) prefix.push_back(word);
  support::Process velandra({.Args = {"-o", out, "-state", dir.File("estado"), "-i", "1s", "-t",
                                      "2s", "-s", std::to_string(Pair::kPort), "-b", Pair::kServer},
                             .Prefix = prefix});
  ASSERT_TRUE(velandra.WaitForErr("servidor HTTP escuchando", seconds(60))) << velandra.Err();
  ASSERT_TRUE(velandra.WaitForErr("gráficas iniciales generadas", seconds(60))) << velandra.Err();
  // The first interval of each interface has no predecessor; it must come before the attack.
  const std::string first =
      "SELECT count(*) > 0 AND count(DISTINCT iface_id) = (SELECT count(*) FROM interfaces)"
      " FROM samples";
  ASSERT_TRUE(velandra.Await([&] { return text(db, first) == "1"; }, seconds(30)))
      << velandra.Err();

  int ready[2], stop[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  const pid_t attack = attacker(pair.Clients, ready[1], stop[0], stop[1]);
  ASSERT_GT(attack, 0);
  ::close(ready[1]);
  ::close(stop[0]);
  char byte = 0;
  pollfd wait{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 60000), 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the attacker could not open its connections";
  ::close(ready[0]);
  ASSERT_TRUE(velandra.WaitForErr(kAtCap)) << velandra.Err();

  const int64_t from = nowNs();
  const std::map<std::string, int64_t> before = imageTimes(out);
  ASSERT_FALSE(before.empty());
  // Until every image has been drawn again twice over: three render periods at least.
  std::this_thread::sleep_for(seconds(7));
  auto fetch = [&](const std::string& path) {
    return pair.Clients
        .Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30",
              "--interface", Pair::kOther,
              "http://" + std::string(Pair::kServer) + ":" + std::to_string(Pair::kPort) + path})
        .Out;
  };
  EXPECT_EQ(fetch("/"), "200");
  EXPECT_EQ(fetch("/" + before.begin()->first), "200");
  const int64_t to = nowNs();
  const std::map<std::string, int64_t> after = imageTimes(out);

  ::close(stop[1]);
  EXPECT_EQ(support::Reap(attack, std::chrono::seconds(30)), 0);
  // The record of a time at the cap ends a minute after it began at the earliest.
  EXPECT_TRUE(velandra.WaitForErr(kEased, seconds(120))) << velandra.Err();
  velandra.Signal(SIGTERM);
  EXPECT_EQ(velandra.ExitStatus(), 0) << velandra.Err();

  const std::string log = velandra.Err();
  EXPECT_EQ(support::Count(log, "level=ERROR"), 0u) << log;
  EXPECT_EQ(support::Count(log, "fallo de lectura de contadores"), 0u) << log;
  EXPECT_EQ(support::Count(log, kAtCap), 1u) << log;
  EXPECT_EQ(support::Count(log, kEased), 1u) << log;

  for (const auto& [name, time] : before) {
    ASSERT_TRUE(after.contains(name)) << name;
    EXPECT_GT(after.at(name), time) << name << " was not drawn again while under attack";
  }
  // Every step while under attack is stored: each interface's samples follow
  // one another without a gap, all valid, about one a second.
  support::Db history(db, /*create=*/false);
  const std::string window =
      " FROM (SELECT end_ns, start_ns, rx_valid, tx_valid,"
      " lag(end_ns) OVER (PARTITION BY iface_id ORDER BY end_ns) AS prev FROM samples)"
      " WHERE end_ns > " +
      std::to_string(from) + " AND end_ns <= " + std::to_string(to);
  EXPECT_EQ(history.Int("SELECT count(*)" + window + " AND (prev IS NULL OR start_ns <> prev)"), 0)
      << log;
  EXPECT_EQ(history.Int("SELECT count(*)" + window + " AND (rx_valid = 0 OR tx_valid = 0)"), 0);
  EXPECT_GE(history.Int("SELECT count(*)" + window),
            history.Int("SELECT count(*) FROM interfaces") * 4)
      << "samples stored under attack";
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOneAtStart) {
  if (!support::HaveCommand("prlimit")) GTEST_SKIP() << "prlimit is needed";
  support::TempDir dir;
  support::Process velandra(
      {.Args = {"-o", dir.File("salida"), "-state", dir.File("estado"), "-t", "1h"},
       .Prefix = {"prlimit", "--nofile=300:4000"}});
  ASSERT_TRUE(velandra.WaitForErr("velandra iniciado")) << velandra.Err();
  const auto line = support::LinesWith(
      support::ReadFile("/proc/" + std::to_string(velandra.Pid()) + "/limits"), "Max open files");
  ASSERT_EQ(line.size(), 1u);
  std::istringstream words(line[0].substr(std::string_view("Max open files").size()));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ(soft, "4000");
  EXPECT_EQ(hard, "4000");
  velandra.Signal(SIGTERM);
  EXPECT_EQ(velandra.ExitStatus(), 0) << velandra.Err();
}

}  // namespace
}  // namespace velandra::e2e

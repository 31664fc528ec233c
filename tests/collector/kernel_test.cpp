// The readers and the watcher against the real kernel, in namespaces of their own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/logger.h"
#include "collector/netlink.h"
#include "collector/sysfs.h"
#include "messages.h"
#include "support/log.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velandra::collector {
namespace {

using namespace testing;

class KernelNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns_.Failure().empty()) GTEST_SKIP() << netns_.Failure();
    if (!support::HaveCommand("ip")) GTEST_SKIP() << "the ip tool (iproute2) is not available";
  }

  // A veth pair, left down so that no traffic moves its counters.
  void AddVeth(const std::string& a, const std::string& b) {
    ASSERT_TRUE(support::Ip("link add " + a + " type veth peer name " + b));
  }

  support::FreshNetns netns_;
};

std::map<std::string, Counter> byName(const std::vector<Counter>& counters) {
  std::map<std::string, Counter> out;
  for (const Counter& c : counters) out.emplace(c.Name, c);
  return out;
}

TEST_F(KernelNetns, NetlinkAndSysfsAgree) {
  if (netns_.SysfsNet().empty()) GTEST_SKIP() << netns_.SysfsFailure();
  AddVeth("vla0", "vlb0");
  AddVeth("vlc0", "vld0");
  auto reader = NewNetlinkReader();
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  EXPECT_EQ((*reader)->Name(), "netlink");
  auto nl = (*reader)->Read();
  auto fs = SysfsReader(netns_.SysfsNet()).Read();
  ASSERT_TRUE(nl.has_value()) << nl.error().Message();
  ASSERT_TRUE(fs.has_value()) << fs.error().Message();
  auto nlNames = byName(*nl);
  EXPECT_EQ(nlNames.size(), 5u);
  for (const char* name : {"lo", "vla0", "vlb0", "vlc0", "vld0"}) {
    ASSERT_TRUE(nlNames.contains(name)) << name;
    EXPECT_TRUE(nlNames[name].RXOK && nlNames[name].TXOK) << name;
    EXPECT_EQ(nlNames[name].Gen, 0u);
  }
  EXPECT_EQ(nlNames["lo"].Index, 1);
  // Same interfaces, indexes and counters; only the order may differ.
  EXPECT_EQ(nlNames, byName(*fs));
}

// Sends `count` UDP datagrams of `size` bytes over loopback to a socket of
// its own, and returns once that socket has received every one of them: the
// counters then hold all of it, and nothing more comes after (a closed port
// would answer each datagram with an ICMP message, counted later).
bool sendOnLoopback(int count, size_t size) {
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof to;
  // A guard against a hang only: loopback delivers at once.
  timeval guard{.tv_sec = 10, .tv_usec = 0};
  bool ok = rx >= 0 && tx >= 0 && ::bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len) == 0 &&
            ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard) == 0;
  std::vector<char> payload(size, 'v');
  for (int i = 0; i < count && ok; ++i) {
    ok = ::sendto(tx, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(payload.size());
  }
  std::vector<char> got(size + 1);
  for (int i = 0; i < count && ok; ++i) {
    ok = ::recv(rx, got.data(), got.size(), 0) == static_cast<ssize_t>(size);
  }
  if (rx >= 0) ::close(rx);
  if (tx >= 0) ::close(tx);
  return ok;
}

TEST_F(KernelNetns, CountersFollowTraffic) {
  if (netns_.SysfsNet().empty()) GTEST_SKIP() << netns_.SysfsFailure();
  auto reader = NewNetlinkReader();
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  auto before = byName(*(*reader)->Read());
  ASSERT_TRUE(sendOnLoopback(10, 1000));
  auto after = byName(*(*reader)->Read());
  auto fs = byName(*SysfsReader(netns_.SysfsNet()).Read());
  // Loopback counts each datagram on both sides, with its headers.
  EXPECT_GE(after["lo"].RX, before["lo"].RX + 10 * 1000);
  EXPECT_GE(after["lo"].TX, before["lo"].TX + 10 * 1000);
  EXPECT_EQ(after["lo"], fs["lo"]);
}

// Runs Watch on a thread of its own (in this namespace) until stopped.
class WatchThread {
 public:
  explicit WatchThread(NetlinkReader& reader, std::shared_ptr<base::MemorySink> sink =
                                                  std::make_shared<base::MemorySink>())
      : sink_(std::move(sink)), ctx_(base::Context::WithCancel(nullptr)), thread_([this, &reader] {
          result_ = reader.Watch(ctx_, std::make_shared<base::Logger>(sink_));
        }) {}
  ~WatchThread() { (void)Stop(); }

  base::Status Stop() {
    ctx_->Cancel();
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  base::MemorySink& Sink() { return *sink_; }

  // Until a throw-away pair's removal shows up, the subscription may not be
  // bound yet. Once both ends' removals are in, every earlier event has been
  // handled too (they arrive in order), and every later one will arrive.
  bool WaitUntilSubscribed() {
    for (int i = 0; i < 50; ++i) {
      const std::string a = "vs" + std::to_string(i) + "a", b = "vs" + std::to_string(i) + "b";
      support::Ip("link add " + a + " type veth peer name " + b);
      support::Ip("link del " + a);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (std::chrono::steady_clock::now() < deadline) {
        bool seenA = false, seenB = false;
        for (const auto& r : sink_->Find("interfaz eliminada")) {
          seenA |= support::AttrText(r, "if") == a;
          seenB |= support::AttrText(r, "if") == b;
        }
        if (seenA && seenB) {
          sink_->Clear();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return false;
  }

 private:
  std::shared_ptr<base::MemorySink> sink_;
  base::ContextPtr ctx_;
  base::Status result_;
  std::jthread thread_;
};

std::optional<Counter> find(const std::vector<Counter>& counters, const std::string& name) {
  for (const Counter& c : counters) {
    if (c.Name == name) return c;
  }
  return std::nullopt;
}

// Holds every descriptor number the process may still open, so that nothing
// new can be opened, until destroyed.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Descriptors are handed out lowest first: below the first free number all
    // are taken, so a limit at that number leaves none to open.
    int lowest = ::dup(0);
    if (lowest < 0) return;
    ::close(lowest);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// A process out of descriptors still reads its counters.
TEST_F(KernelNetns, ReadingsNeedNoNewDescriptor) {
  AddVeth("vla0", "vlb0");
  auto reader = NewNetlinkReader();
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  std::vector<Counter> before = *(*reader)->Read();
  std::vector<std::string> freshSocketError;
  std::vector<base::Result<std::vector<Counter>>> readings;
  readings.reserve(3);
  freshSocketError.reserve(1);
  {
    NoFreeDescriptors full;
    ASSERT_TRUE(full.Ok());
    for (int i = 0; i < 3; ++i) readings.push_back((*reader)->Read());
    auto fresh = OpenRouteSocket({.Groups = 0, .Timeout = std::chrono::seconds(60)});
    if (!fresh) freshSocketError.push_back(fresh.error().Message());
  }
  ASSERT_EQ(freshSocketError.size(), 1u) << "the limit did not stop new sockets";
  EXPECT_EQ(freshSocketError[0], "socket: too many open files");
  for (const auto& r : readings) {
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(byName(*r).size(), byName(before).size());
    EXPECT_TRUE(find(*r, "vla0").has_value());
  }
}

// Passes everything to a real socket, except that its second receive fails
// without reading: the kernel is left in the middle of a dump.
class FailsSecondReceive final : public Transport {
 public:
  explicit FailsSecondReceive(std::unique_ptr<Transport> real) : real_(std::move(real)) {}
  uint32_t PortID() const override { return real_->PortID(); }
  base::Status Send(std::span<const uint8_t> message) override { return real_->Send(message); }
  base::Result<Datagram> Receive(std::vector<uint8_t>& buf) override {
    if (++receives_ == 2) return base::Fail("fallo de recepción provocado");
    return real_->Receive(buf);
  }
  void Close() override { real_->Close(); }

 private:
  std::unique_ptr<Transport> real_;
  int receives_ = 0;
};

// A dump cut short on the real kernel leaves that socket busy with the rest
// of the dump; the reader goes on over a new socket.
TEST_F(KernelNetns, ReadingAfterACutDumpSucceeds) {
  // Enough links for a dump of several datagrams.
  constexpr int kPairs = 40;
  for (int i = 0; i < kPairs; ++i) {
    AddVeth("vq" + std::to_string(i) + "a", "vq" + std::to_string(i) + "b");
  }
  int opened = 0;
  NetlinkTransports transports{
      .Dump = [&opened]() -> base::Result<std::unique_ptr<Transport>> {
        auto real = OpenRouteSocket({.Groups = 0, .Timeout = std::chrono::seconds(60)});
        if (!real) return base::Fail(real.error());
        if (opened++ > 0) return std::move(*real);
        return std::make_unique<FailsSecondReceive>(std::move(*real));
      },
      .Subscribe = {},
  };
  NetlinkReader reader(std::move(transports));
  auto cut = reader.Read();
  ASSERT_FALSE(cut.has_value()) << "the dump fitted in one datagram";
  EXPECT_EQ(cut.error().Message(), "netlink RTM_GETLINK: fallo de recepción provocado");
  for (int i = 0; i < 3; ++i) {
    auto got = reader.Read();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->size(), static_cast<size_t>(2 * kPairs + 1));
  }
  EXPECT_EQ(opened, 2);
}

TEST_F(KernelNetns, WatchCountsRenamesAndRemovals) {
  AddVeth("vla0", "vlb0");
  auto reader = NewNetlinkReader();
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  auto first = (*reader)->Read();
  ASSERT_TRUE(first.has_value());
  auto veth = find(*first, "vla0");
  ASSERT_TRUE(veth.has_value());
  const int64_t index = veth->Index;

  WatchThread watch(**reader);
  ASSERT_TRUE(watch.WaitUntilSubscribed()) << "no notification arrived";
  // A notification that names the link first; only then is a new name a rename.
  ASSERT_TRUE(support::Ip("link set vla0 mtu 1400"));
  ASSERT_TRUE(support::Ip("link set vla0 name vwan0"));

  auto renamed = support::WaitForRecords(watch.Sink(), "interfaz renombrada");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(support::AttrText(renamed[0], "de"), "vla0");
  EXPECT_EQ(support::AttrText(renamed[0], "a"), "vwan0");
  EXPECT_EQ(support::AttrText(renamed[0], "index"), std::to_string(index));
  auto after = (*reader)->Read();
  ASSERT_TRUE(after.has_value());
  auto wan = find(*after, "vwan0");
  ASSERT_TRUE(wan.has_value());
  EXPECT_EQ(wan->Index, index);
  EXPECT_EQ(wan->Gen, 1u);
  EXPECT_EQ(find(*after, "vlb0")->Gen, 0u);

  // Removing one end removes both.
  ASSERT_TRUE(support::Ip("link del vwan0"));
  auto removed = support::WaitForRecords(watch.Sink(), "interfaz eliminada", 2);
  ASSERT_EQ(removed.size(), 2u);
  std::vector<std::string> names = {support::AttrText(removed[0], "if"),
                                    support::AttrText(removed[1], "if")};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"vlb0", "vwan0"}));
  auto last = (*reader)->Read();
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(find(*last, "vwan0").has_value());
  EXPECT_EQ(watch.Sink().Find("interfaz renombrada").size(), 1u);

  auto result = watch.Stop();
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_TRUE(watch.Sink().Find("error en suscripción netlink").empty());
}

// Keeps every record; while held, a record waits in Write until let go, and
// with it the thread that logs.
class HoldingSink final : public base::MemorySink {
 public:
  void Write(const base::Record& record, std::string_view line) override {
    {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !held_; });
      --waiting_;
    }
    base::MemorySink::Write(record, line);
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void LetGo() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Whether a record waits, within a bounded time.
  bool AwaitWaiting() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
};

// A watcher that stops taking notifications while the kernel keeps sending
// them overruns its socket, and the kernel drops the rest; the watch renews
// its subscription, takes what it missed from a dump, and goes on seeing
// renames and removals.
TEST_F(KernelNetns, WatchRecoversFromAnOverrunSocket) {
  AddVeth("vla0", "vlb0");
  auto reader = NewNetlinkReader();
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  auto sink = std::make_shared<HoldingSink>();
  WatchThread watch(**reader, sink);
  ASSERT_TRUE(watch.WaitUntilSubscribed()) << "no notification arrived";
  // Both ends named in a notification, so that a new name is a rename.
  ASSERT_TRUE(support::Ip("link set vla0 mtu 1400"));
  ASSERT_TRUE(support::Ip("link set vlb0 mtu 1400"));
  ASSERT_TRUE(watch.WaitUntilSubscribed());

  // The watcher stops in the record of this rename; the queue fills, then the
  // socket's buffer, and the kernel drops what no longer fits, the second
  // rename among it.
  sink->Hold();
  ASSERT_TRUE(support::Ip("link set vla0 name vla1"));
  ASSERT_TRUE(sink->AwaitWaiting()) << "the rename was not logged";
  support::TempDir dir;
  std::string flood;
  constexpr int kChanges = 2000;
  for (int i = 0; i < kChanges; ++i)
    flood += "link set dev vlb0 mtu " + std::to_string(1300 + i % 2) + "\n";
  dir.Write("flood", flood);
  ASSERT_TRUE(support::Ip("-batch " + dir.File("flood")));
  ASSERT_TRUE(support::Ip("link set vlb0 name vlb9"));
  sink->LetGo();

  constexpr char kResynced[] = "eventos netlink perdidos; suscripción renovada y enlaces releídos";
  auto resynced = support::WaitForRecords(*sink, kResynced);
  ASSERT_EQ(resynced.size(), 1u) << "the flood did not overrun the socket";
  EXPECT_EQ(support::AttrText(resynced[0], "err"), "\"recvmsg: no buffer space available\"");
  auto renamed = support::WaitForRecords(*sink, "interfaz renombrada", 2);
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(support::AttrText(renamed[1], "de"), "vlb0");
  EXPECT_EQ(support::AttrText(renamed[1], "a"), "vlb9");

  // Later events are seen as before.
  ASSERT_TRUE(support::Ip("link set vla1 name vla2"));
  renamed = support::WaitForRecords(*sink, "interfaz renombrada", 3);
  ASSERT_EQ(renamed.size(), 3u);
  EXPECT_EQ(support::AttrText(renamed[2], "de"), "vla1");
  EXPECT_EQ(support::AttrText(renamed[2], "a"), "vla2");
  auto now = (*reader)->Read();
  ASSERT_TRUE(now.has_value()) << now.error().Message();
  ASSERT_TRUE(find(*now, "vla2").has_value());
  EXPECT_EQ(find(*now, "vla2")->Gen, 2u);
  EXPECT_EQ(find(*now, "vlb9")->Gen, 1u);
  ASSERT_TRUE(support::Ip("link del vla2"));
  auto removed = support::WaitForRecords(*sink, "interfaz eliminada", 2);
  ASSERT_EQ(removed.size(), 2u);
  std::vector<std::string> names = {support::AttrText(removed[0], "if"),
                                    support::AttrText(removed[1], "if")};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"vla2", "vlb9"}));

  auto result = watch.Stop();
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(sink->Find(kResynced).size(), 1u);
  EXPECT_TRUE(sink->Find("error en suscripción netlink").empty());
}

TEST_F(KernelNetns, CancelEndsWatchWithSuccess) {
  auto reader = NewNetlinkReader();
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  WatchThread watch(**reader);
  ASSERT_TRUE(watch.WaitUntilSubscribed());
  auto result = watch.Stop();
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_TRUE(watch.Sink().Records().empty());
}

// The port id of this namespace's socket subscribed to RTNLGRP_LINK, or 0.
uint32_t subscribedPort() {
  std::ifstream in("/proc/thread-self/net/netlink");
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sk, groups;
    int protocol = -1;
    uint32_t port = 0;
    fields >> sk >> protocol >> port >> groups;
    if (protocol == NETLINK_ROUTE && groups == "00000001") return port;
  }
  return 0;
}

// Any local process may send a unicast datagram to the subscribed socket.
TEST_F(KernelNetns, ImpostorNotificationIsReportedNotTaken) {
  AddVeth("vla0", "vlb0");
  auto reader = NewNetlinkReader();
  ASSERT_TRUE(reader.has_value()) << reader.error().Message();
  auto veth = find(*(*reader)->Read(), "vla0");
  ASSERT_TRUE(veth.has_value());
  WatchThread watch(**reader);
  ASSERT_TRUE(watch.WaitUntilSubscribed());
  uint32_t port = subscribedPort();
  ASSERT_NE(port, 0u) << "no subscribed socket in /proc/thread-self/net/netlink";

  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  ASSERT_GE(fd, 0);
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = port;
  Bytes fake = LinkMessage({RTM_DELLINK, 0, 0, 0}, static_cast<int32_t>(veth->Index), "vla0");
  ssize_t sent =
      ::sendto(fd, fake.data(), fake.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  ASSERT_EQ(sent, static_cast<ssize_t>(fake.size()));

  auto warnings = support::WaitForRecords(watch.Sink(), "error en suscripción netlink");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(support::AttrText(warnings[0], "err")
                  .starts_with("\"datagrama de un remitente ajeno (puerto "))
      << support::AttrText(warnings[0], "err");
  EXPECT_TRUE(watch.Sink().Find("interfaz eliminada").empty());
  EXPECT_EQ(find(*(*reader)->Read(), "vla0")->Gen, 0u);
}

// On the host itself: the two readers see the same interfaces, and a sysfs
// reading taken between two netlink readings lies between them.
TEST(HostReaders, AgreeOnNamesIndexesAndCounters) {
  auto reader = NewNetlinkReader();
  if (!reader) GTEST_SKIP() << "netlink no disponible: " << reader.error().Message();
  auto nl1 = (*reader)->Read();
  auto fs = SysfsReader().Read();
  auto nl2 = (*reader)->Read();
  ASSERT_TRUE(nl1 && fs && nl2);
  auto a = byName(*nl1), s = byName(*fs), b = byName(*nl2);
  ASSERT_TRUE(s.contains("lo"));
  int compared = 0;
  for (const auto& [name, c] : s) {
    // Others may add or remove links meanwhile; compare those present throughout.
    if (!a.contains(name) || !b.contains(name) || a[name].Index != b[name].Index) continue;
    if (a[name].Index != c.Index) {
      // sysfs shows the namespace it was mounted in; not this one.
      GTEST_SKIP() << "/sys/class/net belongs to another network namespace";
    }
    ++compared;
    EXPECT_EQ(c.RXOK, a[name].RXOK) << name;
    EXPECT_LE(a[name].RX, c.RX) << name;
    EXPECT_LE(c.RX, b[name].RX) << name;
    EXPECT_LE(a[name].TX, c.TX) << name;
    EXPECT_LE(c.TX, b[name].TX) << name;
  }
  EXPECT_GE(compared, 1);
}

}  // namespace
}  // namespace velandra::collector

// A full table of connections shared between client addresses: hosts that
// hold, refill, churn or drip into every place they can get, from five or
// fifty IPv4 addresses or IPv6 /64s, never keep one more host from being served.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "support/log.h"
#include "support/netns.h"
#include "support/wait.h"

namespace velandra::web::testing {
namespace {

using namespace std::chrono_literals;

enum class Family { V4, V6 };

// How the attacking hosts use the places they hold.
enum class Mode {
  Hold,       // silent, each connection opened again as soon as the server closes it
  KeepAlive,  // one request each, then silent
  Drip,       // a header that never ends, one byte per connection every 100 ms
  Churn,      // once the table is full, also closes its oldest and opens another, every 200 ms
};

struct Case {
  std::string Name;
  Family Net;
  int Attackers;
  Mode Use;
};

// The caps of a host whose descriptor limit leaves the web view 256
// connections, and so 64 for one client address.
constexpr ConnectionCaps kCaps{256, 64};
// The bounds of each attacking host's loop.
constexpr auto kMostAttack = 60s;
// The legitimate host's requests, one after the other.
constexpr int kLegitimate = 20;

std::string attackerAddress(Family net, int attacker, int connection) {
  if (net == Family::V4) return fmt::format("127.0.0.{}", 2 + attacker);
  // Any address of the attacker's /64, a fresh one for each connection.
  return fmt::format("2001:db8:0:{:x}::{:x}", 1 + attacker, 1 + connection % 60000);
}

const char* legitimateAddress(Family net) {
  return net == Family::V4 ? "127.0.0.200" : "2001:db8:0:ff00::1";
}

const char* serverAddress(Family net) { return net == Family::V4 ? "127.0.0.1" : "2001:db8::1"; }

// A non-blocking connection from `from` to `to`:`port`, or -1.
int connectFrom(const std::string& from, const char* to, uint16_t port) {
  const auto own = Client::Address(from.c_str(), 0);
  const auto dest = Client::Address(to, port);
  if (!own || !dest) return -1;
  const int fd = ::socket(own->sin6_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (own->sin6_family == AF_INET6) ::setsockopt(fd, SOL_IPV6, IPV6_FREEBIND, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*own), sizeof *own) != 0 ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&*dest), sizeof *dest) != 0 &&
       errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One attacking host: keeps up to `most` connections open in its way until stopped.
void attack(const Case& c, int attacker, size_t most, uint16_t port, const std::atomic<bool>& full,
            const std::atomic<bool>& stop) {
  static const std::string kRequest = RequestText("GET", "/eth0-dia.png", "", false);
  static const std::string kEndless = "GET /eth0-dia.png HTTP/1.1\r\nHost: x\r\n";
  struct Held {
    int Fd;
    size_t Dripped;
  };
  std::deque<Held> held;
  int made = 0;
  const auto end = std::chrono::steady_clock::now() + kMostAttack;
  auto lastDrip = std::chrono::steady_clock::now();
  auto lastChurn = lastDrip;
  while (!stop && std::chrono::steady_clock::now() < end) {
    while (held.size() < most) {
      const int fd =
          connectFrom(attackerAddress(c.Net, attacker, made++), serverAddress(c.Net), port);
      if (fd < 0) break;
      if (c.Use == Mode::KeepAlive) {
        // Sent once the connection is up; until then the request waits in the socket.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        (void)::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
      }
      held.push_back({fd, 0});
    }
    std::vector<pollfd> polls;
    for (const Held& h : held) polls.push_back({h.Fd, POLLIN | POLLRDHUP, 0});
    ::poll(polls.data(), polls.size(), 10);
    for (size_t i = polls.size(); i-- > 0;) {
      if (polls[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(held[i].Fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && errno == EAGAIN)) continue;  // an answer, read and dropped
      ::close(held[i].Fd);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const auto now = std::chrono::steady_clock::now();
    if (c.Use == Mode::Churn && full && !held.empty() && now - lastChurn >= 200ms) {
      lastChurn = now;
      ::close(held.front().Fd);
      held.pop_front();
    }
    if (c.Use == Mode::Drip && std::chrono::steady_clock::now() - lastDrip >= 100ms) {
      lastDrip = std::chrono::steady_clock::now();
      for (Held& h : held) {
        const std::string_view header(kEndless);
        const char byte =
            h.Dripped < header.size() ? header[h.Dripped] : "X-a: b\r\n"[h.Dripped % 8];
        if (::send(h.Fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++h.Dripped;
      }
    }
  }
  for (const Held& h : held) ::close(h.Fd);
}

class FairShare : public ServedDir, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ServedDir::SetUp();
    Image("eth0-dia.png");
  }
  void TearDown() override {
    ServedDir::TearDown();
    ns_.reset();
  }

  // The namespace of the IPv6 cases: their addresses on its loopback.
  std::optional<support::FreshNetns> ns_;
};

bool raiseFileLimit(rlim_t want) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= want) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) lim.rlim_max = want;
  lim.rlim_cur = want;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

TEST_P(FairShare, AnotherHostIsServedEveryTimeWhileAttackersFillTheTable) {
  const Case& c = GetParam();
  // The attackers' sockets and the server's, in one process.
  if (!raiseFileLimit(8192)) GTEST_SKIP() << "cannot raise RLIMIT_NOFILE to 8192";
  if (c.Net == Family::V6) {
    if (const std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ns_.emplace();
    if (!ns_->Failure().empty()) GTEST_SKIP() << ns_->Failure();
    ASSERT_TRUE(support::Ip("-6 addr add 2001:db8::1/128 dev lo nodad"));
    // Every address of each /64 is this host's, as a provider's prefix would be.
    for (int i = 0; i < c.Attackers; ++i) {
      ASSERT_TRUE(
          support::Ip(fmt::format("-6 route add local 2001:db8:0:{:x}::/64 dev lo", 1 + i)));
    }
    ASSERT_TRUE(support::Ip("-6 route add local 2001:db8:0:ff00::/64 dev lo"));
    listen_ = "[2001:db8::1]:0";
  }
  Limits limits;
  limits.Caps = kCaps;
  Start(std::chrono::minutes(5), std::nullopt, limits);

  std::atomic<bool> filled = false;
  std::atomic<bool> stop = false;
  std::vector<std::jthread> attackers;
  // Together more than the table holds, each at most its own cap.
  const size_t each = std::min<size_t>(kCaps.PerClient, kCaps.Total * 2 / c.Attackers + 1);
  for (int i = 0; i < c.Attackers; ++i) {
    attackers.emplace_back([&, i] { attack(c, i, each, port_, filled, stop); });
  }
  const std::string full =
      "límite de conexiones HTTP alcanzado; se cierran las inactivas y se rechazan las nuevas";
  ASSERT_TRUE(support::WaitUntil([&] { return !sink_->Find(full).empty(); }, 60s))
      << "the attackers never filled the table";
  filled = true;

  int served = 0;
  for (int i = 0; i < kLegitimate; ++i) {
    Client legit(serverAddress(c.Net), port_, legitimateAddress(c.Net));
    ASSERT_TRUE(legit.Connected()) << i;
    auto r = legit.Request(RequestText("GET", "/eth0-dia.png"));
    if (r && r->Status == 200) ++served;
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  attackers.clear();
  EXPECT_EQ(served, kLegitimate);
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (Family net : {Family::V4, Family::V6}) {
    for (int attackers : {5, 50}) {
      for (auto [use, name] :
           {std::pair{Mode::Hold, "Hold"}, std::pair{Mode::KeepAlive, "KeepAlive"},
            std::pair{Mode::Drip, "Drip"}, std::pair{Mode::Churn, "Churn"}}) {
        all.push_back({fmt::format("{}{}{}", net == Family::V4 ? "IPv4" : "IPv6", attackers, name),
                       net, attackers, use});
      }
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Attacks, FairShare, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.Name;
                         });

}  // namespace
}  // namespace velandra::web::testing

// The caps on open connections, shrunk so that a handful of loopback clients
// (each from an address of its own in 127/8) reach them: who is refused, who
// is closed to make room, and the records of a time at a cap.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "fixture.h"
#include "support/log.h"
#include "web/connection_caps.h"
#include "web/connection_set.h"

namespace velandra::web::testing {
namespace {

using namespace std::chrono_literals;

class Capped : public ServedDir {
 protected:
  void SetUp() override {
    ServedDir::SetUp();
    Image("eth0-dia.png");
  }
  void StartCapped(ConnectionCaps caps) {
    Limits limits;
    limits.Caps = caps;
    clock_ = &fakeClock_;
    Start(std::chrono::minutes(5), std::nullopt, limits);
  }

  // A connection from `from` that has had one answer and waits for the next request.
  Client KeepAlive(const char* from) {
    Client c(port_, from);
    EXPECT_TRUE(c.Connected()) << from;
    auto r = c.Request(RequestText("GET", "/eth0-dia.png", "", /*close=*/false));
    EXPECT_TRUE(r.has_value() && r->Status == 200) << from;
    Settle();
    return c;
  }
  // A connection from `from` that has not sent a byte yet.
  Client Silent(const char* from) {
    Client c(port_, from);
    EXPECT_TRUE(c.Connected()) << from;
    Settle();
    return c;
  }
  // The server marks a connection idle right after its answer has left, and
  // admits connections in the order they came; a pause lets it do so before
  // the next client acts, so that "longest idle" is the order of the test.
  static void Settle() { std::this_thread::sleep_for(50ms); }

  // Whether `c` still gets an answer, keeping it open.
  static bool Answers(Client& c) {
    auto r = c.Request(RequestText("GET", "/eth0-dia.png", "", /*close=*/false));
    return r.has_value() && r->Status == 200;
  }

  // Times the records of a time at the cap, and dates the answers.
  base::FakeClock fakeClock_{base::Time{}};
};

struct Held {
  const char* From;
  bool KeepAlive;  // else silent
};

struct Scenario {
  std::string Name;
  ConnectionCaps Caps;
  std::vector<testing::Held> Held;
  const char* Newcomer;
  bool Admitted;
  std::optional<size_t> Closed;  // which of `held` the server closes to make room
};

std::vector<Scenario> scenarios() {
  const char* a = "127.0.0.2";
  const char* b = "127.0.0.3";
  const char* c = "127.0.0.4";
  const char* d = "127.0.0.5";
  return {
      {"under both caps nothing is closed", {4, 2}, {{a, true}, {b, true}}, c, true, {}},
      {"at the cap the longest idle goes", {3, 3}, {{a, true}, {b, true}, {c, true}}, d, true, 0},
      {"one that never asked is not closed for room",
       {3, 3},
       {{a, false}, {b, true}, {c, true}},
       d,
       true,
       1},
      {"a newcomer of the heaviest client with none of its own idle is refused",
       {2, 2},
       {{a, false}, {b, false}},
       a,
       false,
       {}},
      {"with none idle a lighter client takes the place of the longest asking",
       {2, 2},
       {{a, false}, {b, false}},
       c,
       true,
       0},
      {"the heaviest client gives the place, not the longest idle of another",
       {3, 3},
       {{b, true}, {a, true}, {a, false}},
       c,
       true,
       1},
      {"a client at its cap makes room among its own",
       {10, 2},
       {{b, true}, {a, true}, {a, true}},
       a,
       true,
       1},
      {"a client at its cap with none of its own idle is refused",
       {10, 2},
       {{b, true}, {a, false}, {a, false}},
       a,
       false,
       {}},
      {"a client under its cap takes room from any client",
       {3, 2},
       {{a, true}, {a, true}, {b, true}},
       c,
       true,
       0},
  };
}

TEST_F(Capped, AtACapTheLongestIdleKeepAliveConnectionMakesRoomOrTheNewcomerIsRefused) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.Name);
    StartCapped(s.Caps);
    std::vector<Client> held;
    for (const Held& h : s.Held) held.push_back(h.KeepAlive ? KeepAlive(h.From) : Silent(h.From));

    Client newcomer(port_, s.Newcomer);
    ASSERT_TRUE(newcomer.Connected());
    auto r = newcomer.Request(RequestText("GET", "/eth0-dia.png"));
    if (s.Admitted) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->Status, 200u);
    } else {
      EXPECT_FALSE(r.has_value());
      EXPECT_TRUE(newcomer.ClosedByServer());
    }
    for (size_t i = 0; i < held.size(); ++i) {
      SCOPED_TRACE(i);
      if (s.Closed == i) {
        EXPECT_TRUE(held[i].ClosedByServer());
      } else {
        EXPECT_TRUE(Answers(held[i]));
      }
    }
    held.clear();
    ASSERT_TRUE(Stop());
  }
}

TEST_F(Capped, AConnectionThatBecomesIdleAfterARefusalMakesRoomForTheNext) {
  struct Case {
    std::string Name;
    ConnectionCaps Caps;
    const char* First;
    const char* Second;
    const char* Newcomer;
  };
  const Case cases[] = {
      {"all clients at the cap", {2, 4}, "127.0.0.2", "127.0.0.3", "127.0.0.2"},
      {"one client at its cap", {10, 2}, "127.0.0.2", "127.0.0.2", "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StartCapped(c.Caps);
    Client first = Silent(c.First);
    Client second = Silent(c.Second);
    // Nothing to close yet: the newcomer goes.
    Client refused(port_, c.Newcomer);
    ASSERT_TRUE(refused.Connected());
    EXPECT_TRUE(refused.ClosedByServer());
    // Once the first has had its answer it waits for the next request, and
    // is the one to make room.
    EXPECT_TRUE(Answers(first));
    Settle();
    Client admitted(port_, c.Newcomer);
    EXPECT_TRUE(Answers(admitted));
    EXPECT_TRUE(first.ClosedByServer());
    EXPECT_TRUE(Answers(second));
    ASSERT_TRUE(Stop());
  }
}

TEST_F(Capped, OneClientHoldingAllItCanLeavesRoomForAFreshClient) {
  StartCapped({8, 2});
  std::vector<Client> greedy;
  for (int i = 0; i < 6; ++i) greedy.push_back(Silent("127.0.0.2"));
  auto fresh = Client(port_, "127.0.0.3").Request(RequestText("GET", "/"));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->Status, 200u);
  // The first two were taken; the others were closed as they came.
  for (size_t i = 0; i < greedy.size(); ++i) {
    EXPECT_EQ(Answers(greedy[i]), i < 2) << i;
  }
}

TEST_F(Capped, ATimeAtTheCapIsRecordedOnceWhenItBeginsAndOnceWhenItEnds) {
  StartCapped({4, 4});
  std::vector<Client> held;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    held.push_back(Silent(from));
  }
  // The newcomers come from a client that holds as many as any other.
  for (int i = 0; i < 5; ++i) {
    Client refused(port_, "127.0.0.2");
    ASSERT_TRUE(refused.Connected());
    EXPECT_TRUE(refused.ClosedByServer()) << i;
  }
  const auto warnings = sink_->Find(
      "límite de conexiones HTTP alcanzado; se cierran las inactivas y se rechazan las nuevas");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Level, base::Level::Warn);
  EXPECT_EQ(support::AttrText(warnings[0], "conexiones"), "4");
  EXPECT_EQ(support::AttrText(warnings[0], "por_cliente"), "4");
  const std::string eased = "conexiones HTTP de nuevo por debajo del límite";
  EXPECT_TRUE(sink_->Find(eased).empty());

  // One going is not enough: the time at the cap ends at half of it, and
  // its record not before a minute after the first.
  held.pop_back();
  held.pop_back();
  fakeClock_.Advance(kRecordEvery);
  const auto infos = support::WaitForRecords(*sink_, eased, 1, 30s);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].Level, base::Level::Info);
  EXPECT_EQ(support::AttrText(infos[0], "rechazadas"), "5");
  EXPECT_EQ(support::AttrText(infos[0], "cerradas"), "0");
  EXPECT_EQ(support::AttrText(infos[0], "veces"), "1");
  EXPECT_EQ(sink_->Find(warnings[0].Message).size(), 1u);
}

TEST(CapsForDescriptors, TheWebViewNeverReachesIntoTheReserve) {
  for (size_t loops : {2u, 16u}) {
    for (uint64_t limit : {256u, 1024u, 4096u, 65536u, 1u << 20}) {
      SCOPED_TRACE(::testing::Message() << limit << " descriptors, " << loops << " loops");
      const ConnectionCaps caps = CapsForDescriptors(limit, loops);
      EXPECT_LE(ReservedDescriptors(loops) + caps.Total * kDescriptorsPerConnection, limit);
      EXPECT_GE(caps.Total, 16u);
      EXPECT_GE(caps.PerClient, 1u);
      EXPECT_LT(caps.PerClient, caps.Total);
    }
  }
  // A limit that cannot hold the reserve still leaves the web view a few connections.
  const ConnectionCaps starved = CapsForDescriptors(16, 16);
  EXPECT_GT(starved.Total, 0u);
  EXPECT_GT(starved.PerClient, 0u);
}

TEST(ClientOf, CountsAnIpv4AddressAloneAndAnIpv6HostByItsPrefix) {
  auto client = [](const char* address) {
    return ClientOf({boost::asio::ip::make_address(address), 80});
  };
  struct Case {
    const char* A;
    const char* B;
    bool Same;
  };
  for (const Case& c : std::vector<Case>{
           {"10.0.0.1", "10.0.0.1", true},
           {"10.0.0.1", "10.0.0.2", false},
           // A dual-stack listener sees IPv4 clients mapped into IPv6.
           {"10.0.0.1", "::ffff:10.0.0.1", true},
           {"::ffff:10.0.0.1", "::ffff:10.0.0.2", false},
           {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
           {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
           {"::ffff:0.0.0.1", "::1", false},
       }) {
    SCOPED_TRACE(std::string(c.A) + " / " + c.B);
    EXPECT_EQ(client(c.A) == client(c.B), c.Same);
  }
}

}  // namespace
}  // namespace velandra::web::testing

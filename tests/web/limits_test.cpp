// The per-connection limits at work, shortened so that they act at once: an
// idle connection, a slow header or body and a client that stops reading are
// each dropped, and the server goes on serving.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fixture.h"

namespace velandra::web::testing {
namespace {

using namespace std::chrono_literals;

Limits shortLimits() {
  Limits l;
  l.HeaderRead = 300ms;
  l.RequestRead = 600ms;
  l.Write = 300ms;
  l.Idle = 300ms;
  return l;
}

class ShortLimits : public ServedDir {
 protected:
  void SetUp() override {
    ServedDir::SetUp();
    Image("eth0-dia.png");
  }
  void StartShort() { Start(std::chrono::minutes(5), std::nullopt, shortLimits()); }

  void ExpectStillServing() {
    auto r = Get("/eth0-dia.png");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, 200u);
  }
};

TEST_F(ShortLimits, AnIdleKeepAliveConnectionIsClosed) {
  StartShort();
  Client c(port_);
  ASSERT_TRUE(c.Request(RequestText("GET", "/", "", /*close=*/false)).has_value());
  EXPECT_TRUE(c.ClosedByServer());
  ExpectStillServing();
}

TEST_F(ShortLimits, AConnectionThatNeverSendsAHeaderIsClosed) {
  StartShort();
  Client c(port_);
  ASSERT_TRUE(c.Connected());
  EXPECT_TRUE(c.ClosedByServer());
  ExpectStillServing();
}

// Sends `bytes` one at a time with a pause, until done or the server closes.
void dribble(Client& c, std::string_view bytes, std::chrono::milliseconds pause) {
  for (char b : bytes) {
    if (!c.Send(std::string_view(&b, 1))) return;
    std::this_thread::sleep_for(pause);
  }
}

TEST_F(ShortLimits, AHeaderLimitCountsFromTheFirstByteWhateverComesAfter) {
  StartShort();
  Client c(port_);
  // Forty bytes at 50 ms each: two seconds, well past the 300 ms header limit.
  std::jthread slow([&] { dribble(c, RequestText("GET", "/eth0-dia.png"), 50ms); });
  EXPECT_TRUE(c.ClosedByServer());
  ExpectStillServing();
}

TEST_F(ShortLimits, ABodySentSlowlyIsCutAtTheWholeRequestLimit) {
  StartShort();
  Client c(port_);
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"));
  std::jthread slow([&] { dribble(c, std::string(100, 'b'), 50ms); });
  // No answer comes for a request that never arrived whole.
  auto r = c.Read();
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(c.ClosedByServer());
  ExpectStillServing();
}

TEST_F(ShortLimits, AClientThatStopsReadingIsDropped) {
  const std::string big = Image("big-dia.png", 32 << 20, 3);
  StartShort();
  Client c(port_);
  // 32 MiB is far more than the socket buffers of both ends hold together.
  ASSERT_TRUE(c.Send(RequestText("GET", "/big-dia.png")));
  // Ten times the write limit: the server gives up long before the client reads.
  std::this_thread::sleep_for(3s);
  auto r = c.Read();
  EXPECT_FALSE(r.has_value() && r->Body.size() == big.size());
  ExpectStillServing();
}

}  // namespace
}  // namespace velandra::web::testing

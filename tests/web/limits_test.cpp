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
  l.header_read = 300ms;
  l.request_read = 600ms;
  l.write = 300ms;
  l.idle = 300ms;
  return l;
}

class ShortLimits : public ServedDir {
 protected:
  void SetUp() override {
    ServedDir::SetUp();
    image("eth0-dia.png");
  }
  void startShort() { start(std::chrono::minutes(5), std::nullopt, shortLimits()); }

  void expectStillServing() {
    auto r = get("/eth0-dia.png");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200u);
  }
};

TEST_F(ShortLimits, AnIdleKeepAliveConnectionIsClosed) {
  startShort();
  Client c(port_);
  ASSERT_TRUE(c.request(requestText("GET", "/", "", /*close=*/false)).has_value());
  EXPECT_TRUE(c.closedByServer());
  expectStillServing();
}

TEST_F(ShortLimits, AConnectionThatNeverSendsAHeaderIsClosed) {
  startShort();
  Client c(port_);
  ASSERT_TRUE(c.connected());
  EXPECT_TRUE(c.closedByServer());
  expectStillServing();
}

// Sends `bytes` one at a time with a pause, until done or the server closes.
void dribble(Client& c, std::string_view bytes, std::chrono::milliseconds pause) {
  for (char b : bytes) {
    if (!c.send(std::string_view(&b, 1))) return;
    std::this_thread::sleep_for(pause);
  }
}

TEST_F(ShortLimits, AHeaderLimitCountsFromTheFirstByteWhateverComesAfter) {
  startShort();
  Client c(port_);
  // Forty bytes at 50 ms each: two seconds, well past the 300 ms header limit.
  std::jthread slow([&] { dribble(c, requestText("GET", "/eth0-dia.png"), 50ms); });
  EXPECT_TRUE(c.closedByServer());
  expectStillServing();
}

TEST_F(ShortLimits, ABodySentSlowlyIsCutAtTheWholeRequestLimit) {
  startShort();
  Client c(port_);
  ASSERT_TRUE(c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"));
  std::jthread slow([&] { dribble(c, std::string(100, 'b'), 50ms); });
  // No answer comes for a request that never arrived whole.
  auto r = c.read();
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(c.closedByServer());
  expectStillServing();
}

TEST_F(ShortLimits, AClientThatStopsReadingIsDropped) {
  const std::string big = image("big-dia.png", 32 << 20, 3);
  startShort();
  Client c(port_);
  // 32 MiB is far more than the socket buffers of both ends hold together.
  ASSERT_TRUE(c.send(requestText("GET", "/big-dia.png")));
  // Ten times the write limit: the server gives up long before the client reads.
  std::this_thread::sleep_for(3s);
  auto r = c.read();
  EXPECT_FALSE(r.has_value() && r->body.size() == big.size());
  expectStillServing();
}

}  // namespace
}  // namespace velandra::web::testing

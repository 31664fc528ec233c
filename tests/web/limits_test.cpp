// The per-connection limits at work, shortened so that they act at once: an
// idle connection, a slow header or body and a client that stops reading are
// each dropped, and the server goes on serving.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fixture.h"
#include "support/process.h"
#include "support/wait.h"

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

// One limit short and the other far beyond the client's patience: what ends
// the connection can only be the short one, whichever limits came before it
// on the same connection.
struct LimitCase {
  std::string Name;
  std::chrono::milliseconds HeaderRead;
  std::chrono::milliseconds Idle;
  int Answers;
  // Sent after the answers, and never finished.
  std::string Then;
};

TEST_F(ServedDir, EachReadOfAKeepAliveConnectionIsHeldToItsOwnLimit) {
  Image("eth0-dia.png");
  const LimitCase cases[] = {
      {"idle after an answer", 10min, 300ms, 1, ""},
      {"idle after many answers", 10min, 300ms, 20, ""},
      {"a header begun after an answer", 300ms, 10min, 1, "GET /eth0-dia.png HTTP/1.1\r\n"},
      {"a header begun after many answers", 300ms, 10min, 20, "GET /eth0-dia.png HTTP/1.1\r\n"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Limits limits;
    limits.HeaderRead = c.HeaderRead;
    limits.Idle = c.Idle;
    Start(std::chrono::minutes(5), std::nullopt, limits);
    Client client(port_);
    for (int i = 0; i < c.Answers; ++i) {
      auto r = client.Request(RequestText("GET", "/eth0-dia.png", "", /*close=*/false));
      ASSERT_TRUE(r.has_value());
      ASSERT_EQ(r->Status, 200u);
    }
    ASSERT_TRUE(client.Send(c.Then));
    EXPECT_TRUE(client.ClosedByServer());
    ASSERT_TRUE(Stop());
  }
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

// The bytes the kernel holds for the server on its connection to the local
// port `peer`, sent or not, that the client has not acknowledged: ss(8)'s
// Send-Q of that socket.
std::optional<uint64_t> serverSendQueue(uint16_t server, uint16_t peer) {
  const support::Outcome o = support::RunCommand({"ss", "-tnH", "state", "established", "(",
                                                  "sport", "=", ":" + std::to_string(server), "and",
                                                  "dport", "=", ":" + std::to_string(peer), ")"});
  if (o.Status != 0) return std::nullopt;
  std::istringstream line(o.Out);
  uint64_t recvQ = 0, sendQ = 0;
  if (!(line >> recvQ >> sendQ)) return std::nullopt;
  return sendQ;
}

uint16_t localPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

TEST_F(ServedDir, AClientThatSendsRequestsAheadAndReadsSlowlyHoldsOneAnswerAtMost) {
  if (!support::HaveCommand("ss")) GTEST_SKIP() << "ss(8) is not installed (iproute2)";
  constexpr size_t kImage = 256 * 1024;
  constexpr int kRequests = 50;
  const std::string image = Image("eth0-dia.png", kImage, 5);
  Start();
  Client c(port_);
  ASSERT_TRUE(c.Connected());
  std::string ahead;
  for (int i = 0; i < kRequests; ++i) ahead += RequestText("GET", "/eth0-dia.png", "", false);
  ASSERT_TRUE(c.Send(ahead));

  // Read the first answers at once, so that the connection's windows and
  // buffers grow as they do for a client that reads well, then stop.
  for (int i = 0; i < 3; ++i) {
    auto r = c.Read();
    ASSERT_TRUE(r.has_value()) << i;
    ASSERT_EQ(r->Body.size(), kImage);
  }
  const uint16_t peer = localPort(c.Fd());
  // The server writes while it may; its queue stops growing once it waits.
  uint64_t most = 0;
  std::optional<uint64_t> last;
  int steady = 0;
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        const auto now = serverSendQueue(port_, peer);
        if (!now) return false;
        most = std::max(most, *now);
        steady = now == last ? steady + 1 : 0;
        last = now;
        return steady >= 5;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100)));
  // One answer: the image and a header of a few hundred bytes.
  EXPECT_LE(most, kImage + 1024);

  // Every answer still comes, whole and in order, once the client reads again.
  for (int i = 3; i < kRequests; ++i) {
    auto r = c.Read();
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ(r->Status, 200u);
    ASSERT_EQ(r->Body, image) << i;
  }
}

}  // namespace
}  // namespace velandra::web::testing

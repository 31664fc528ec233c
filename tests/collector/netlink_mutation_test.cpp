// Damaged dump replies, many of them: each ends in links or a clean error,
// never in a crash or a read past the datagram (the sanitizers watch).
#include <gtest/gtest.h>

#include <random>

#include "collector/netlink_dump.h"
#include "fake_transport.h"

namespace velandra::collector {
namespace {

using namespace testing;

constexpr uint32_t kSeq = 7;

Bytes validDump() {
  Header h{RTM_NEWLINK, NLM_F_MULTI, kSeq, FakeTransport::kPort};
  Bytes body = Ifinfo(3);
  for (const Bytes& a : {NameAttr("ppp0"), StatsAttr<uint32_t>(IFLA_STATS, 5, 6)}) {
    body.insert(body.end(), a.begin(), a.end());
  }
  return Concat({LinkMessage(h, 1, "lo", 10, 20), LinkMessage(h, 2, "eth0", 30, 40),
                 Message(h, body), DoneMessage(h)});
}

Bytes mutate(const Bytes& in, std::mt19937& rng) {
  Bytes out = in;
  switch (rng() % 4) {
    case 0:  // flip a few bytes
      for (int i = 0, n = 1 + rng() % 4; i < n; ++i) out[rng() % out.size()] ^= 1 + rng() % 255;
      break;
    case 1:  // cut short
      out.resize(rng() % out.size());
      break;
    case 2:  // a large length somewhere
      if (out.size() >= 4) {
        size_t at = (rng() % (out.size() / 4)) * 4;
        uint32_t len = rng();
        std::memcpy(out.data() + at, &len, std::min<size_t>(2 + rng() % 3, out.size() - at));
      }
      break;
    default:  // a stretch of bytes removed
      if (out.size() > 8) {
        size_t at = rng() % (out.size() - 4);
        out.erase(out.begin() + at, out.begin() + at + 1 + rng() % 4);
      }
      break;
  }
  return out;
}

TEST(DumpMutations, EndInLinksOrAClearError) {
  const Bytes valid = validDump();
  std::mt19937 rng(20240601);
  for (int i = 0; i < 5000; ++i) {
    Bytes damaged = mutate(valid, rng);
    FakeTransport t({Reply{[damaged](uint32_t, uint32_t) { return damaged; }}});
    auto dump = DumpLinks(t, kSeq);
    if (!dump) {
      EXPECT_FALSE(dump.error().Message().empty());
    } else {
      EXPECT_LE(dump->Links.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace velandra::collector

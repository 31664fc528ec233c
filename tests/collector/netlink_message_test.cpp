#include "collector/netlink_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "messages.h"

namespace velandra::collector {
namespace {

using namespace testing;

// Decodes the single message of `bytes`, as the dump and the watcher do.
DecodeError decode(const Bytes& bytes, Link& link) {
  DecodeError result = DecodeError::None;
  int messages = 0;
  bool whole = WalkMessages(bytes, [&](const nlmsghdr* m) {
    ++messages;
    result = collector::DecodeLink(m, link);
    return true;
  });
  EXPECT_TRUE(whole);
  EXPECT_EQ(messages, 1);
  return result;
}

Bytes withBody(std::initializer_list<Bytes> attrs, int32_t index = 7) {
  Bytes body = Ifinfo(index);
  for (const Bytes& a : attrs) body.insert(body.end(), a.begin(), a.end());
  return Message({}, body);
}

struct DecodeCase {
  const char* Name;
  Bytes Message;
  DecodeError Error;
  Link Want;
};

class DecodeLink : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLink, TakesNameIndexAndBytes) {
  Link link;
  DecodeError got = decode(GetParam().Message, link);
  EXPECT_EQ(Describe(got), Describe(GetParam().Error));
  if (GetParam().Error == DecodeError::None) {
    EXPECT_EQ(link, GetParam().Want);
  }
}

const uint64_t kBig = 0x1122334455667788ull;

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLink,
    ::testing::Values(
        DecodeCase{"Stats64",
                   withBody({NameAttr("eth0"), StatsAttr<uint64_t>(IFLA_STATS64, kBig, 42)}),
                   DecodeError::None,
                   {7, "eth0", true, kBig, 42}},
        // IFLA_STATS64 wins over IFLA_STATS wherever it stands.
        DecodeCase{"Stats64BeforeStats32",
                   withBody({StatsAttr<uint64_t>(IFLA_STATS64, 5, 6), NameAttr("a"),
                             StatsAttr<uint32_t>(IFLA_STATS, 1, 2)}),
                   DecodeError::None,
                   {7, "a", true, 5, 6}},
        DecodeCase{"Stats32AfterStats64",
                   withBody({NameAttr("a"), StatsAttr<uint32_t>(IFLA_STATS, 1, 2),
                             StatsAttr<uint64_t>(IFLA_STATS64, 5, 6)}),
                   DecodeError::None,
                   {7, "a", true, 5, 6}},
        DecodeCase{"Stats32Only",
                   withBody({NameAttr("ppp0"), StatsAttr<uint32_t>(IFLA_STATS, 0xFFFFFFF0u, 9)}),
                   DecodeError::None,
                   {7, "ppp0", true, 0xFFFFFFF0u, 9}},
        DecodeCase{"NoStats", withBody({NameAttr("gre0")}), DecodeError::None, {7, "gre0"}},
        // Newer kernels append counters; only the first 23 are required.
        DecodeCase{"LongerStats64",
                   withBody({NameAttr("e"), StatsAttr<uint64_t>(IFLA_STATS64, 1, 2, 25)}),
                   DecodeError::None,
                   {7, "e", true, 1, 2}},
        DecodeCase{"ShortStats64",
                   withBody({NameAttr("e"), StatsAttr<uint64_t>(IFLA_STATS64, 1, 2, 22)}),
                   DecodeError::ShortStats64,
                   {}},
        DecodeCase{"ShortStats32",
                   withBody({NameAttr("e"), StatsAttr<uint32_t>(IFLA_STATS, 1, 2, 22)}),
                   DecodeError::ShortStats32,
                   {}},
        DecodeCase{"EmptyStats64",
                   withBody({NameAttr("e"), Attr(IFLA_STATS64, {})}),
                   DecodeError::ShortStats64,
                   {}},
        DecodeCase{
            "NoName", withBody({StatsAttr<uint64_t>(IFLA_STATS64, 1, 2)}), DecodeError::NoName, {}},
        DecodeCase{"EmptyNamePayload", withBody({Attr(IFLA_IFNAME, {})}), DecodeError::NoName, {}},
        DecodeCase{"OnlyNul", withBody({Attr(IFLA_IFNAME, {0})}), DecodeError::NoName, {}},
        // Without the NUL the last byte is still the one dropped.
        DecodeCase{"NoFinalNul",
                   withBody({Attr(IFLA_IFNAME, {'e', 't', 'h'})}),
                   DecodeError::None,
                   {7, "et"}},
        DecodeCase{"EarlyNul",
                   withBody({Attr(IFLA_IFNAME, {'a', 0, 'b', 0})}),
                   DecodeError::None,
                   {7, "a"}},
        DecodeCase{"NoIfinfo", Message({}, {1, 2, 3, 4}), DecodeError::ShortMessage, {}},
        DecodeCase{"HeaderOnly", Message({}, {}), DecodeError::ShortMessage, {}},
        DecodeCase{"NegativeIndex", withBody({NameAttr("x")}, -3), DecodeError::None, {-3, "x"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// An attribute whose length runs past the message, or is below its own header.
TEST(DecodeLinkMalformed, TruncatedAttributesAreErrors) {
  struct Case {
    const char* Name;
    Bytes Attrs;
  };
  Bytes stats = StatsAttr<uint64_t>(IFLA_STATS64, 1, 2);
  Bytes cut(stats.begin(), stats.begin() + 100);  // nla_len says 188
  Bytes zeroLen = {0, 0, IFLA_IFNAME, 0};
  Bytes threeLen = {3, 0, IFLA_IFNAME, 0};
  Bytes halfHeader = {8, 0};
  for (const Case& c : {Case{"CutStats", cut}, Case{"ZeroLength", zeroLen},
                        Case{"LengthBelowHeader", threeLen}, Case{"HalfHeader", halfHeader}}) {
    Bytes body = Ifinfo(1);
    Bytes name = NameAttr("a");
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), c.Attrs.begin(), c.Attrs.end());
    Link link;
    EXPECT_EQ(decode(Message({}, body), link), DecodeError::TruncatedAttribute) << c.Name;
  }
}

// The last attribute of the last message may stop short of its padding.
TEST(DecodeLinkMalformed, UnpaddedLastAttributeIsAccepted) {
  Bytes body = Ifinfo(9);
  Bytes name = {9, 0, IFLA_IFNAME, 0, 'w', 'a', 'n', '0', 0};
  body.insert(body.end(), name.begin(), name.end());
  Bytes m = Message({}, body);
  ASSERT_EQ(m.size() % 4, 1u);
  Link link;
  EXPECT_EQ(decode(m, link), DecodeError::None);
  EXPECT_EQ(link.Name, "wan0");
}

TEST(WalkMessages, StopsOnMalformedFraming) {
  Bytes one = LinkMessage({}, 1, "lo");
  struct Case {
    const char* Name;
    Bytes Datagram;
    bool Whole;
    int Messages;
  };
  Bytes huge = one;
  uint32_t len = 0x80000010u;  // passes a signed length check
  std::memcpy(huge.data(), &len, sizeof len);
  Bytes shortLen = one;
  uint32_t len8 = 8;
  std::memcpy(shortLen.data(), &len8, sizeof len8);
  Bytes tail = Concat({one, one});
  tail.resize(tail.size() + 7, 0);  // less than a header left over
  Bytes cut = Concat({one, one});
  cut.resize(cut.size() - 4);
  for (const Case& c :
       {Case{"Empty", {}, true, 0}, Case{"Two", Concat({one, one}), true, 2},
        Case{"HugeLength", huge, false, 0}, Case{"LengthBelowHeader", shortLen, false, 0},
        Case{"TrailingBytes", tail, false, 2}, Case{"CutSecond", cut, false, 1},
        Case{"HalfHeader", Bytes(one.begin(), one.begin() + 10), false, 0}}) {
    int messages = 0;
    bool whole = WalkMessages(c.Datagram, [&](const nlmsghdr*) {
      ++messages;
      return true;
    });
    EXPECT_EQ(whole, c.Whole) << c.Name;
    EXPECT_EQ(messages, c.Messages) << c.Name;
  }
}

TEST(DecodeErrorCode, ReadsTheCodeOrNothing) {
  int32_t code = 99;
  Bytes err = ErrorMessage({}, -ENODEV);
  ASSERT_TRUE(DecodeErrorCode(reinterpret_cast<const nlmsghdr*>(err.data()), code));
  EXPECT_EQ(code, -ENODEV);
  Bytes bare = Message({NLMSG_DONE}, {});
  ASSERT_TRUE(DecodeErrorCode(reinterpret_cast<const nlmsghdr*>(bare.data()), code));
  EXPECT_EQ(code, 0);
  Bytes shortPayload = Message({NLMSG_DONE}, {1, 2});
  EXPECT_FALSE(DecodeErrorCode(reinterpret_cast<const nlmsghdr*>(shortPayload.data()), code));
}

TEST(BuildLinkDumpRequest, HasTheKernelsLayout) {
  Bytes req = BuildLinkDumpRequest(77);
  ASSERT_EQ(req.size(), sizeof(nlmsghdr) + sizeof(ifinfomsg) + 8);
  nlmsghdr nlh;
  std::memcpy(&nlh, req.data(), sizeof nlh);
  EXPECT_EQ(nlh.nlmsg_len, req.size());
  EXPECT_EQ(nlh.nlmsg_type, 18);
  EXPECT_EQ(nlh.nlmsg_flags, 0x0301);
  EXPECT_EQ(nlh.nlmsg_seq, 77u);
  EXPECT_EQ(nlh.nlmsg_pid, 0u);
  Bytes info(req.begin() + 16, req.begin() + 32);
  EXPECT_EQ(info, Bytes(16, 0));
  // IFLA_EXT_MASK (29), length 8, RTEXT_FILTER_VF (1).
  Bytes ext(req.begin() + 32, req.end());
  EXPECT_EQ(ext, (Bytes{8, 0, 29, 0, 1, 0, 0, 0}));
}

// Inputs the fuzzer found; kept so they stay harmless.
TEST(FuzzCorpus, SeedsDecodeWithoutHarm) {
  for (const char* name : {"huge-nlmsg-len", "dump", "notify", "error", "kernel-dump"}) {
    std::ifstream in(std::string(VELANDRA_SOURCE_DIR) + "/fuzz/corpus/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    WalkMessages(data, [](const nlmsghdr* m) {
      Link link;
      collector::DecodeLink(m, link);
      return true;
    });
  }
}

}  // namespace
}  // namespace velandra::collector

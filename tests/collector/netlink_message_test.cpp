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
  DecodeError result = DecodeError::kNone;
  int messages = 0;
  bool whole = walkMessages(bytes, [&](const nlmsghdr* m) {
    ++messages;
    result = decodeLink(m, link);
    return true;
  });
  EXPECT_TRUE(whole);
  EXPECT_EQ(messages, 1);
  return result;
}

Bytes withBody(std::initializer_list<Bytes> attrs, int32_t index = 7) {
  Bytes body = ifinfo(index);
  for (const Bytes& a : attrs) body.insert(body.end(), a.begin(), a.end());
  return message({}, body);
}

struct DecodeCase {
  const char* name;
  Bytes message;
  DecodeError error;
  Link want;
};

class DecodeLink : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLink, TakesNameIndexAndBytes) {
  Link link;
  DecodeError got = decode(GetParam().message, link);
  EXPECT_EQ(describe(got), describe(GetParam().error));
  if (GetParam().error == DecodeError::kNone) {
    EXPECT_EQ(link, GetParam().want);
  }
}

const uint64_t kBig = 0x1122334455667788ull;

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLink,
    ::testing::Values(
        DecodeCase{"Stats64",
                   withBody({nameAttr("eth0"), statsAttr<uint64_t>(IFLA_STATS64, kBig, 42)}),
                   DecodeError::kNone,
                   {7, "eth0", true, kBig, 42}},
        // IFLA_STATS64 wins over IFLA_STATS wherever it stands.
        DecodeCase{"Stats64BeforeStats32",
                   withBody({statsAttr<uint64_t>(IFLA_STATS64, 5, 6), nameAttr("a"),
                             statsAttr<uint32_t>(IFLA_STATS, 1, 2)}),
                   DecodeError::kNone,
                   {7, "a", true, 5, 6}},
        DecodeCase{"Stats32AfterStats64",
                   withBody({nameAttr("a"), statsAttr<uint32_t>(IFLA_STATS, 1, 2),
                             statsAttr<uint64_t>(IFLA_STATS64, 5, 6)}),
                   DecodeError::kNone,
                   {7, "a", true, 5, 6}},
        DecodeCase{"Stats32Only",
                   withBody({nameAttr("ppp0"), statsAttr<uint32_t>(IFLA_STATS, 0xFFFFFFF0u, 9)}),
                   DecodeError::kNone,
                   {7, "ppp0", true, 0xFFFFFFF0u, 9}},
        DecodeCase{"NoStats", withBody({nameAttr("gre0")}), DecodeError::kNone, {7, "gre0"}},
        // Newer kernels append counters; only the first 23 are required.
        DecodeCase{"LongerStats64",
                   withBody({nameAttr("e"), statsAttr<uint64_t>(IFLA_STATS64, 1, 2, 25)}),
                   DecodeError::kNone,
                   {7, "e", true, 1, 2}},
        DecodeCase{"ShortStats64",
                   withBody({nameAttr("e"), statsAttr<uint64_t>(IFLA_STATS64, 1, 2, 22)}),
                   DecodeError::kShortStats64,
                   {}},
        DecodeCase{"ShortStats32",
                   withBody({nameAttr("e"), statsAttr<uint32_t>(IFLA_STATS, 1, 2, 22)}),
                   DecodeError::kShortStats32,
                   {}},
        DecodeCase{"EmptyStats64",
                   withBody({nameAttr("e"), attr(IFLA_STATS64, {})}),
                   DecodeError::kShortStats64,
                   {}},
        DecodeCase{"NoName",
                   withBody({statsAttr<uint64_t>(IFLA_STATS64, 1, 2)}),
                   DecodeError::kNoName,
                   {}},
        DecodeCase{"EmptyNamePayload", withBody({attr(IFLA_IFNAME, {})}), DecodeError::kNoName, {}},
        DecodeCase{"OnlyNul", withBody({attr(IFLA_IFNAME, {0})}), DecodeError::kNoName, {}},
        // Without the NUL the last byte is still the one dropped.
        DecodeCase{"NoFinalNul",
                   withBody({attr(IFLA_IFNAME, {'e', 't', 'h'})}),
                   DecodeError::kNone,
                   {7, "et"}},
        DecodeCase{"EarlyNul",
                   withBody({attr(IFLA_IFNAME, {'a', 0, 'b', 0})}),
                   DecodeError::kNone,
                   {7, "a"}},
        DecodeCase{"NoIfinfo", message({}, {1, 2, 3, 4}), DecodeError::kShortMessage, {}},
        DecodeCase{"HeaderOnly", message({}, {}), DecodeError::kShortMessage, {}},
        DecodeCase{"NegativeIndex", withBody({nameAttr("x")}, -3), DecodeError::kNone, {-3, "x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An attribute whose length runs past the message, or is below its own header.
TEST(DecodeLinkMalformed, TruncatedAttributesAreErrors) {
  struct Case {
    const char* name;
    Bytes attrs;
  };
  Bytes stats = statsAttr<uint64_t>(IFLA_STATS64, 1, 2);
  Bytes cut(stats.begin(), stats.begin() + 100);  // nla_len says 188
  Bytes zero_len = {0, 0, IFLA_IFNAME, 0};
  Bytes three_len = {3, 0, IFLA_IFNAME, 0};
  Bytes half_header = {8, 0};
  for (const Case& c : {Case{"CutStats", cut}, Case{"ZeroLength", zero_len},
                        Case{"LengthBelowHeader", three_len}, Case{"HalfHeader", half_header}}) {
    Bytes body = ifinfo(1);
    Bytes name = nameAttr("a");
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), c.attrs.begin(), c.attrs.end());
    Link link;
    EXPECT_EQ(decode(message({}, body), link), DecodeError::kTruncatedAttribute) << c.name;
  }
}

// The last attribute of the last message may stop short of its padding.
TEST(DecodeLinkMalformed, UnpaddedLastAttributeIsAccepted) {
  Bytes body = ifinfo(9);
  Bytes name = {9, 0, IFLA_IFNAME, 0, 'w', 'a', 'n', '0', 0};
  body.insert(body.end(), name.begin(), name.end());
  Bytes m = message({}, body);
  ASSERT_EQ(m.size() % 4, 1u);
  Link link;
  EXPECT_EQ(decode(m, link), DecodeError::kNone);
  EXPECT_EQ(link.Name, "wan0");
}

TEST(WalkMessages, StopsOnMalformedFraming) {
  Bytes one = linkMessage({}, 1, "lo");
  struct Case {
    const char* name;
    Bytes datagram;
    bool whole;
    int messages;
  };
  Bytes huge = one;
  uint32_t len = 0x80000010u;  // passes a signed length check
  std::memcpy(huge.data(), &len, sizeof len);
  Bytes short_len = one;
  uint32_t len8 = 8;
  std::memcpy(short_len.data(), &len8, sizeof len8);
  Bytes tail = concat({one, one});
  tail.resize(tail.size() + 7, 0);  // less than a header left over
  Bytes cut = concat({one, one});
  cut.resize(cut.size() - 4);
  for (const Case& c :
       {Case{"Empty", {}, true, 0}, Case{"Two", concat({one, one}), true, 2},
        Case{"HugeLength", huge, false, 0}, Case{"LengthBelowHeader", short_len, false, 0},
        Case{"TrailingBytes", tail, false, 2}, Case{"CutSecond", cut, false, 1},
        Case{"HalfHeader", Bytes(one.begin(), one.begin() + 10), false, 0}}) {
    int messages = 0;
    bool whole = walkMessages(c.datagram, [&](const nlmsghdr*) {
      ++messages;
      return true;
    });
    EXPECT_EQ(whole, c.whole) << c.name;
    EXPECT_EQ(messages, c.messages) << c.name;
  }
}

TEST(DecodeErrorCode, ReadsTheCodeOrNothing) {
  int32_t code = 99;
  Bytes err = errorMessage({}, -ENODEV);
  ASSERT_TRUE(decodeErrorCode(reinterpret_cast<const nlmsghdr*>(err.data()), code));
  EXPECT_EQ(code, -ENODEV);
  Bytes bare = message({NLMSG_DONE}, {});
  ASSERT_TRUE(decodeErrorCode(reinterpret_cast<const nlmsghdr*>(bare.data()), code));
  EXPECT_EQ(code, 0);
  Bytes short_payload = message({NLMSG_DONE}, {1, 2});
  EXPECT_FALSE(decodeErrorCode(reinterpret_cast<const nlmsghdr*>(short_payload.data()), code));
}

TEST(BuildLinkDumpRequest, HasTheKernelsLayout) {
  Bytes req = buildLinkDumpRequest(77);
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
    walkMessages(data, [](const nlmsghdr* m) {
      Link link;
      decodeLink(m, link);
      return true;
    });
  }
}

}  // namespace
}  // namespace velandra::collector

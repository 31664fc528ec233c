#include "collector/netlink_dump.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "collector/netlink.h"
#include "fake_transport.h"

namespace velandra::collector {
namespace {

using namespace testing;

// Replies that echo the request's sequence number and the socket's port id.
Reply links(std::vector<std::pair<int32_t, std::string>> names, uint16_t flags = NLM_F_MULTI) {
  return {[=](uint32_t seq, uint32_t port) {
    Bytes out;
    for (const auto& [index, name] : names) {
      Bytes m = LinkMessage({RTM_NEWLINK, flags, seq, port}, index, name, 100 * index, 200 * index);
      out.insert(out.end(), m.begin(), m.end());
    }
    return out;
  }};
}

Reply done(uint16_t flags = NLM_F_MULTI) {
  return {[=](uint32_t seq, uint32_t port) { return DoneMessage({0, flags, seq, port}); }};
}

Reply raw(std::function<Bytes(uint32_t, uint32_t)> build, uint32_t sender = 0) {
  return {std::move(build), sender};
}

std::vector<std::string> names(const LinkDump& dump) {
  std::vector<std::string> out;
  for (const Link& l : dump.Links) out.push_back(l.Name);
  return out;
}

TEST(DumpLinks, CollectsLinksAcrossDatagramsInOrder) {
  FakeTransport t({links({{1, "lo"}, {2, "eth0"}}), links({{3, "wlan0"}}), done()});
  auto dump = DumpLinks(t, 5);
  ASSERT_TRUE(dump.has_value()) << dump.error().Message();
  EXPECT_EQ(names(*dump), (std::vector<std::string>{"lo", "eth0", "wlan0"}));
  EXPECT_FALSE(dump->Interrupted);
  EXPECT_EQ(dump->Links[1], (Link{2, "eth0", true, 200, 400}));
  ASSERT_EQ(t.Sent().size(), 1u);
  EXPECT_EQ(t.Sent()[0], BuildLinkDumpRequest(5));
}

TEST(DumpLinks, IgnoresOtherTypesAndOtherPorts) {
  FakeTransport t({raw([](uint32_t seq, uint32_t port) {
                     return Concat(
                         {LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq, port + 1}, 9, "ajena"),
                          LinkMessage({RTM_NEWADDR, NLM_F_MULTI, seq, port}, 8, "addr"),
                          LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq, port}, 1, "lo")});
                   }),
                   done()});
  auto dump = DumpLinks(t, 1);
  ASSERT_TRUE(dump.has_value()) << dump.error().Message();
  EXPECT_EQ(names(*dump), (std::vector<std::string>{"lo"}));
}

TEST(DumpLinks, DumpIntrAnywhereMarksTheDump) {
  FakeTransport t(
      {links({{1, "lo"}}), links({{2, "eth0"}}, NLM_F_MULTI | NLM_F_DUMP_INTR), done()});
  auto dump = DumpLinks(t, 1);
  ASSERT_TRUE(dump.has_value());
  EXPECT_TRUE(dump->Interrupted);
  EXPECT_EQ(dump->Links.size(), 2u);
}

TEST(DumpLinks, AckEndsTheDump) {
  FakeTransport t({links({{1, "lo"}}), raw([](uint32_t seq, uint32_t port) {
                     return ErrorMessage({0, 0, seq, port}, 0);
                   })});
  auto dump = DumpLinks(t, 1);
  ASSERT_TRUE(dump.has_value()) << dump.error().Message();
  EXPECT_EQ(names(*dump), (std::vector<std::string>{"lo"}));
}

struct FailCase {
  const char* Name;
  std::deque<Reply> Replies;
  std::string Want;  // the error message
  int ErrnoCode = 0;
};

class DumpFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(DumpFails, WithAClearError) {
  FakeTransport t(GetParam().Replies);
  auto dump = DumpLinks(t, 3);
  ASSERT_FALSE(dump.has_value());
  EXPECT_EQ(dump.error().Message(), GetParam().Want);
  if (GetParam().ErrnoCode != 0) {
    EXPECT_TRUE(dump.error().IsErrno(GetParam().ErrnoCode));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpFails,
    ::testing::Values(
        FailCase{"ForeignSender",
                 {raw(
                      [](uint32_t seq, uint32_t port) {
                        return LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq, port}, 1, "falsa");
                      },
                      31337),
                  done()},
                 "respuesta de un remitente ajeno (puerto 31337)"},
        FailCase{"WrongSequence",
                 {raw([](uint32_t seq, uint32_t port) {
                   return LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq + 1, port}, 1, "lo");
                 })},
                 "número de secuencia inesperado 4 (se esperaba 3)"},
        // The sequence check comes before the port check.
        FailCase{"WrongSequenceOtherPort",
                 {raw([](uint32_t, uint32_t port) {
                   return LinkMessage({RTM_NEWLINK, NLM_F_MULTI, 99, port + 1}, 1, "lo");
                 })},
                 "número de secuencia inesperado 99 (se esperaba 3)"},
        FailCase{"ErrorReply",
                 {raw([](uint32_t seq, uint32_t port) {
                   return ErrorMessage({0, 0, seq, port}, -EPERM);
                 })},
                 "operation not permitted",
                 EPERM},
        FailCase{"DoneWithError",
                 {links({{1, "lo"}}), raw([](uint32_t seq, uint32_t port) {
                    return DoneMessage({0, NLM_F_MULTI, seq, port}, -EINTR);
                  })},
                 "interrupted system call",
                 EINTR},
        FailCase{"ErrorCodeMin",
                 {raw([](uint32_t seq, uint32_t port) {
                   return ErrorMessage({0, 0, seq, port}, INT32_MIN);
                 })},
                 "unknown error 2147483647"},
        FailCase{"ShortDonePayload",
                 {raw([](uint32_t seq, uint32_t port) {
                   return Message({NLMSG_DONE, NLM_F_MULTI, seq, port}, {0, 0});
                 })},
                 "NLMSG_ERROR truncado"},
        FailCase{"Undecodable",
                 {raw([](uint32_t seq, uint32_t port) {
                    Bytes body = Ifinfo(1);
                    Bytes name = NameAttr("e");
                    Bytes stats = StatsAttr<uint64_t>(IFLA_STATS64, 1, 2, 10);
                    body.insert(body.end(), name.begin(), name.end());
                    body.insert(body.end(), stats.begin(), stats.end());
                    return Message({RTM_NEWLINK, NLM_F_MULTI, seq, port}, body);
                  }),
                  done()},
                 "IFLA_STATS64 demasiado corto"},
        FailCase{"TruncatedDatagram",
                 {raw([](uint32_t seq, uint32_t port) {
                    Bytes m = LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq, port}, 1, "lo");
                    m.resize(m.size() - 8);
                    return m;
                  }),
                  done()},
                 "mensaje netlink truncado"},
        FailCase{"NoDone", {links({{1, "lo"}})}, "sin más respuestas"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NextSequence, RisesByOne) {
  uint32_t a = NextSequence();
  uint32_t b = NextSequence();
  EXPECT_EQ(b, a + 1);
}

// Counts the transports a reader opened and those still open.
struct Opened {
  int Total = 0;
  std::shared_ptr<int> Live = std::make_shared<int>(0);
};

// A fake transport that says when it is closed for good.
class CountedTransport final : public Transport {
 public:
  CountedTransport(std::deque<Reply> replies, std::shared_ptr<int> live)
      : fake_(std::move(replies)), live_(std::move(live)) {
    ++*live_;
  }
  ~CountedTransport() override { --*live_; }
  uint32_t PortID() const override { return fake_.PortID(); }
  base::Status Send(std::span<const uint8_t> message) override { return fake_.Send(message); }
  base::Result<Datagram> Receive(std::vector<uint8_t>& buf) override { return fake_.Receive(buf); }
  void Close() override { fake_.Close(); }

 private:
  FakeTransport fake_;
  std::shared_ptr<int> live_;
};

// The replies of several dumps, played in turn on one transport.
std::deque<Reply> dumps(std::initializer_list<std::deque<Reply>> each) {
  std::deque<Reply> out;
  for (const auto& d : each) out.insert(out.end(), d.begin(), d.end());
  return out;
}

// A reader whose transports, in the order it opens them, play the given replies.
std::unique_ptr<NetlinkReader> readerOver(std::vector<std::deque<Reply>> transports,
                                          Opened* opened) {
  auto shared = std::make_shared<std::vector<std::deque<Reply>>>(std::move(transports));
  NetlinkTransports t{
      .Dump = [shared, opened]() -> base::Result<std::unique_ptr<Transport>> {
        if (static_cast<size_t>(opened->Total) >= shared->size()) {
          return base::Fail("no más sockets");
        }
        return std::make_unique<CountedTransport>((*shared)[opened->Total++], opened->Live);
      },
      .Subscribe = [] { return base::Result<std::unique_ptr<Transport>>(base::Fail("no")); },
  };
  return std::make_unique<NetlinkReader>(std::move(t));
}

TEST(NetlinkRead, RepeatsAnInterruptedDumpOnceOnTheSameSocket) {
  Opened opened;
  auto reader = readerOver({dumps({{links({{1, "viejo"}}, NLM_F_MULTI | NLM_F_DUMP_INTR), done()},
                                   {links({{1, "lo"}, {2, "eth0"}}), done()}})},
                           &opened);
  auto got = reader->Read();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(opened.Total, 1);
  std::vector<Counter> want = {{"lo", 1, 0, 100, 200, true, true},
                               {"eth0", 2, 0, 200, 400, true, true}};
  EXPECT_EQ(*got, want);
}

TEST(NetlinkRead, TwoInterruptedDumpsFail) {
  Opened opened;
  auto reader = readerOver({dumps({{links({{1, "lo"}}, NLM_F_MULTI | NLM_F_DUMP_INTR), done()},
                                   {links({{1, "lo"}}), done(NLM_F_MULTI | NLM_F_DUMP_INTR)}})},
                           &opened);
  auto got = reader->Read();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("netlink RTM_GETLINK: ")) << got.error().Message();
  EXPECT_EQ(opened.Total, 1);
}

TEST(NetlinkRead, FailureAfterInterruptionIsTheError) {
  Opened opened;
  auto reader = readerOver({dumps({{links({{1, "lo"}}, NLM_F_MULTI | NLM_F_DUMP_INTR), done()},
                                   {raw([](uint32_t seq, uint32_t port) {
                                     return ErrorMessage({0, 0, seq, port}, -ENOBUFS);
                                   })}})},
                           &opened);
  auto got = reader->Read();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "netlink RTM_GETLINK: no buffer space available");
  EXPECT_TRUE(got.error().IsErrno(ENOBUFS));
}

// Every reading goes over the socket that the first one opened.
TEST(NetlinkRead, ReadingsShareOneSocket) {
  Opened opened;
  auto reader = readerOver({dumps({{links({{1, "lo"}}), done()},
                                   {links({{1, "lo"}}), done()},
                                   {links({{1, "lo"}}), done()}})},
                           &opened);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader->Read().has_value()) << "reading " << i;
  EXPECT_EQ(opened.Total, 1);
  EXPECT_EQ(*opened.Live, 1);
}

struct BrokenDump {
  const char* Name;
  std::deque<Reply> Replies;
};

class NetlinkReopen : public ::testing::TestWithParam<BrokenDump> {};

// A dump that fails leaves its socket in an unknown state (replies still
// queued, the kernel's dump half done): it is closed at once, and the next
// reading opens a fresh one and succeeds.
TEST_P(NetlinkReopen, AfterAFailedDumpTheNextReadingUsesAFreshSocket) {
  Opened opened;
  // The broken dump's leftovers would come first on the old socket.
  std::deque<Reply> first = GetParam().Replies;
  first.push_back(links({{7, "sobrante"}}));
  first.push_back(done());
  auto reader = readerOver(
      {first, dumps({{links({{1, "lo"}}), done()}, {links({{1, "lo"}}), done()}})}, &opened);
  auto failed = reader->Read();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Message().starts_with("netlink RTM_GETLINK: "))
      << failed.error().Message();
  EXPECT_EQ(*opened.Live, 0);

  for (int i = 0; i < 2; ++i) {
    auto got = reader->Read();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, (std::vector<Counter>{{"lo", 1, 0, 100, 200, true, true}}));
  }
  EXPECT_EQ(opened.Total, 2);
  EXPECT_EQ(*opened.Live, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetlinkReopen,
    ::testing::Values(
        BrokenDump{"KernelError", {raw([](uint32_t seq, uint32_t port) {
                     return ErrorMessage({0, 0, seq, port}, -EBUSY);
                   })}},
        BrokenDump{"ForeignSender",
                   {raw(
                       [](uint32_t seq, uint32_t port) {
                         return LinkMessage({RTM_NEWLINK, 0, seq, port}, 1, "x");
                       },
                       31337)}},
        BrokenDump{"WrongSequence", {raw([](uint32_t seq, uint32_t port) {
                     return LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq - 1, port}, 1, "lo");
                   })}},
        BrokenDump{"Undecodable", {raw([](uint32_t seq, uint32_t port) {
                     Bytes m = LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq, port}, 1, "lo");
                     m.resize(m.size() - 8);
                     return m;
                   })}},
        BrokenDump{"SecondOfTwoInterrupted",
                   {links({{1, "lo"}}, NLM_F_MULTI | NLM_F_DUMP_INTR), done(), links({{1, "lo"}}),
                    raw([](uint32_t seq, uint32_t port) {
                      return DoneMessage({0, NLM_F_MULTI, seq, port}, -EINTR);
                    })}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NetlinkRead, AFailedOpenIsTriedAgainAtTheNextReading) {
  int calls = 0;
  NetlinkTransports t{
      .Dump = [&calls]() -> base::Result<std::unique_ptr<Transport>> {
        if (++calls == 1) return base::Fail(base::Error::FromErrno(EMFILE));
        return std::make_unique<FakeTransport>(std::deque<Reply>{links({{1, "lo"}}), done()});
      },
      .Subscribe = {},
  };
  NetlinkReader reader(std::move(t));
  auto failed = reader.Read();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().IsErrno(EMFILE));
  ASSERT_TRUE(reader.Read().has_value());
  EXPECT_EQ(calls, 2);
}

TEST(NetlinkRead, CarriesGenerations) {
  Opened opened;
  auto reader = readerOver({dumps({{links({{1, "lo"}, {2, "eth0"}}), done()},
                                   {links({{1, "lo"}, {2, "eth0"}}), done()}})},
                           &opened);
  ASSERT_TRUE(reader->Read().has_value());
  reader->Bump(2);
  reader->Bump(2);
  reader->Bump(5);
  auto got = reader->Read();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Gen, 0u);
  EXPECT_EQ((*got)[1].Gen, 2u);
}

TEST(NetlinkRead, LinkWithoutStatisticsHasNoFlags) {
  Opened opened;
  auto reader = readerOver({{raw([](uint32_t seq, uint32_t port) {
                               return LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq, port}, 4, "sit0");
                             }),
                             done()}},
                           &opened);
  auto got = reader->Read();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<Counter>{{"sit0", 4, 0, 0, 0, false, false}}));
}

TEST(NewNetlinkReader, FailsWhenTheFirstReadFails) {
  int opened = 0;
  NetlinkTransports transports{
      .Dump = [&opened]() -> base::Result<std::unique_ptr<Transport>> {
        ++opened;
        return base::Fail(base::Wrap("socket", base::Error::FromErrno(EAFNOSUPPORT)));
      },
      .Subscribe = {},
  };
  auto reader = NewNetlinkReader(std::move(transports));
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().Message(),
            "netlink RTM_GETLINK: socket: address family not supported by protocol");
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace velandra::collector

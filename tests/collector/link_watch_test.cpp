#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/logger.h"
#include "collector/netlink.h"
#include "collector/subscription.h"
#include "fake_transport.h"
#include "support/log.h"

namespace velandra::collector {
namespace {

using namespace testing;

Reply notify(uint16_t type, int32_t index, const std::string& name, uint16_t flags = 0) {
  return {[=](uint32_t, uint32_t) { return LinkMessage({type, flags, 0, 0}, index, name); }};
}

// Watch over crafted notifications, with a dump that lists `links`. Each
// subscription plays the next list of notifications; opening one more fails.
class WatchHarness {
 public:
  WatchHarness(std::deque<Reply> notifications, std::vector<std::pair<int32_t, std::string>> links,
               bool blockAtEnd = true)
      : WatchHarness(std::vector<std::deque<Reply>>{std::move(notifications)}, std::move(links),
                     blockAtEnd) {}

  WatchHarness(std::vector<std::deque<Reply>> subscriptions,
               std::vector<std::pair<int32_t, std::string>> links, bool blockAtEnd = true)
      : sink_(std::make_shared<base::MemorySink>()),
        log_(std::make_shared<base::Logger>(sink_)),
        ctx_(base::Context::WithCancel(nullptr)) {
    NetlinkTransports transports{
        .Dump = [links]() -> base::Result<std::unique_ptr<Transport>> {
          Reply dump{[links](uint32_t seq, uint32_t port) {
            Bytes out;
            for (const auto& [index, name] : links) {
              Bytes m = LinkMessage({RTM_NEWLINK, NLM_F_MULTI, seq, port}, index, name, 1, 2);
              out.insert(out.end(), m.begin(), m.end());
            }
            Bytes d = DoneMessage({0, NLM_F_MULTI, seq, port});
            out.insert(out.end(), d.begin(), d.end());
            return out;
          }};
          // The reader keeps its dump transport: enough dumps for every reading of a test.
          return std::make_unique<FakeTransport>(std::deque<Reply>(16, dump));
        },
        .Subscribe = [subscriptions, blockAtEnd,
                      opened = opened_]() -> base::Result<std::unique_ptr<Transport>> {
          const size_t n = opened->fetch_add(1);
          if (n >= subscriptions.size()) {
            return base::Fail(base::Wrap("socket", base::Error::FromErrno(EMFILE)));
          }
          return std::make_unique<FakeTransport>(subscriptions[n], blockAtEnd);
        },
    };
    reader_ = std::make_unique<NetlinkReader>(std::move(transports));
    thread_ = std::jthread([this] { result_ = reader_->Watch(ctx_, log_); });
  }

  ~WatchHarness() { (void)Stop(); }

  // Cancels the context and gives what Watch returned.
  base::Status Stop() {
    ctx_->Cancel();
    if (thread_.joinable()) thread_.join();
    return result_.value_or(base::Status{});
  }
  // Waits for Watch to end by itself.
  base::Status Join() {
    thread_.join();
    return *result_;
  }

  uint64_t GenOf(int64_t index) {
    auto got = reader_->Read();
    EXPECT_TRUE(got.has_value());
    for (const Counter& c : got.value_or(std::vector<Counter>{})) {
      if (c.Index == index) return c.Gen;
    }
    ADD_FAILURE() << "index " << index << " not in the reading";
    return 0;
  }

  base::MemorySink& Sink() { return *sink_; }
  // How many subscriptions were asked for, the failed ones included.
  size_t Opened() const { return opened_->load(); }

 private:
  std::shared_ptr<std::atomic<size_t>> opened_ = std::make_shared<std::atomic<size_t>>(0);
  std::shared_ptr<base::MemorySink> sink_;
  base::LoggerPtr log_;
  base::ContextPtr ctx_;
  std::unique_ptr<NetlinkReader> reader_;
  std::optional<base::Status> result_;
  std::jthread thread_;
};

// A removal of an unknown index, put last to know the ones before are handled.
Reply marker() { return notify(RTM_DELLINK, 999, "marca"); }

TEST(Watch, RenameRaisesTheGenerationAndLogs) {
  WatchHarness h({notify(RTM_NEWLINK, 2, "eth0"), notify(RTM_NEWLINK, 2, "eth0"),
                  notify(RTM_NEWLINK, 2, "wan0"), notify(RTM_NEWLINK, 2, "wan0"), marker()},
                 {{1, "lo"}, {2, "wan0"}});
  ASSERT_EQ(support::WaitForRecords(h.Sink(), "interfaz eliminada").size(), 1u);
  auto renamed = h.Sink().Find("interfaz renombrada");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].Level, base::Level::Info);
  EXPECT_EQ(support::AttrText(renamed[0], "de"), "eth0");
  EXPECT_EQ(support::AttrText(renamed[0], "a"), "wan0");
  EXPECT_EQ(support::AttrText(renamed[0], "index"), "2");
  EXPECT_EQ(h.GenOf(2), 1u);
  EXPECT_EQ(h.GenOf(1), 0u);
  EXPECT_TRUE(h.Stop().has_value());
}

TEST(Watch, FirstNotificationOfAnIndexOnlyRecordsIt) {
  WatchHarness h({notify(RTM_NEWLINK, 3, "nuevo0"), marker()}, {{3, "nuevo0"}});
  ASSERT_EQ(support::WaitForRecords(h.Sink(), "interfaz eliminada").size(), 1u);
  EXPECT_TRUE(h.Sink().Find("interfaz renombrada").empty());
  EXPECT_EQ(h.GenOf(3), 0u);
}

TEST(Watch, RemovalRaisesTheGenerationKnownOrNot) {
  // Index 4 was seen, index 5 never; after its removal index 4 starts afresh.
  WatchHarness h({notify(RTM_NEWLINK, 4, "veth0"), notify(RTM_DELLINK, 4, "veth0"),
                  notify(RTM_DELLINK, 5, "veth1"), notify(RTM_NEWLINK, 4, "otro0"), marker()},
                 {{4, "otro0"}, {5, "veth1"}});
  auto removed = support::WaitForRecords(h.Sink(), "interfaz eliminada", 3);
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(support::AttrText(removed[0], "if"), "veth0");
  EXPECT_EQ(support::AttrText(removed[0], "index"), "4");
  EXPECT_EQ(support::AttrText(removed[1], "if"), "veth1");
  EXPECT_EQ(support::AttrText(removed[1], "index"), "5");
  EXPECT_TRUE(h.Sink().Find("interfaz renombrada").empty());
  EXPECT_EQ(h.GenOf(4), 1u);
  EXPECT_EQ(h.GenOf(5), 1u);
}

TEST(Watch, MoreUpdatesThanTheQueueHoldsAllArrive) {
  std::deque<Reply> many;
  for (int i = 0; i < 200; ++i) many.push_back(notify(RTM_NEWLINK, 6, i % 2 ? "b" : "a"));
  many.push_back(marker());
  WatchHarness h(std::move(many), {{6, "a"}});
  ASSERT_EQ(support::WaitForRecords(h.Sink(), "interfaz eliminada").size(), 1u);
  EXPECT_EQ(h.Sink().Find("interfaz renombrada").size(), 199u);
  EXPECT_EQ(h.GenOf(6), 199u);
}

TEST(Watch, CancelReturnsSuccessQuietly) {
  WatchHarness h({notify(RTM_NEWLINK, 2, "eth0"), marker()}, {{2, "eth0"}});
  ASSERT_EQ(support::WaitForRecords(h.Sink(), "interfaz eliminada").size(), 1u);
  auto result = h.Stop();
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_TRUE(h.Sink().Find("error en suscripción netlink").empty());
}

TEST(Watch, ProblemsAreReportedAndTheWatchGoesOn) {
  std::deque<Reply> replies = {
      Reply{[](uint32_t, uint32_t) {
              return LinkMessage({RTM_DELLINK, 0, 0, 0}, 7, "falsa");
            },
            4242},
      Reply{[](uint32_t, uint32_t) { return ErrorMessage({}, -ENOBUFS); }},
      Reply{[](uint32_t, uint32_t) { return DoneMessage({}); }},
      Reply{[](uint32_t, uint32_t) {
        return Message({RTM_NEWLINK}, {1, 2, 3});
      }},
      Reply{[](uint32_t, uint32_t) {
        Bytes m = LinkMessage({RTM_NEWLINK}, 1, "lo");
        m.resize(m.size() - 2);
        return m;
      }},
      // Reported as interrupted, and still taken as a rename.
      notify(RTM_NEWLINK, 8, "x0"),
      notify(RTM_NEWLINK, 8, "y0", NLM_F_DUMP_INTR),
      marker(),
  };
  WatchHarness h(std::move(replies), {{7, "falsa"}, {8, "y0"}});
  ASSERT_EQ(support::WaitForRecords(h.Sink(), "interfaz eliminada").size(), 1u);
  auto warnings = h.Sink().Find("error en suscripción netlink");
  std::vector<std::string> errs;
  for (const auto& w : warnings) {
    EXPECT_EQ(w.Level, base::Level::Warn);
    errs.push_back(support::AttrText(w, "err"));
  }
  EXPECT_EQ(errs, (std::vector<std::string>{
                      "\"datagrama de un remitente ajeno (puerto 4242)\"",
                      "\"no buffer space available\"",
                      "\"mensaje de enlace demasiado corto\"",
                      "\"mensaje netlink truncado\"",
                      "\"volcado netlink interrumpido\"",
                  }));
  // The impostor's removal was not taken.
  EXPECT_EQ(h.GenOf(7), 0u);
  EXPECT_EQ(h.GenOf(8), 1u);
  EXPECT_TRUE(h.Stop().has_value());
}

Reply overrun() { return Reply{.Build = {}, .Sender = 0, .Errno = ENOBUFS}; }

constexpr char kResynced[] = "eventos netlink perdidos; suscripción renovada y enlaces releídos";

// Notifications lost to a full socket: the watch subscribes anew, and what
// it missed meanwhile it takes from a fresh dump.
TEST(Watch, OverrunRenewsTheSubscriptionAndTakesWhatItMissedFromADump) {
  WatchHarness h(
      {
          {notify(RTM_NEWLINK, 2, "eth0"), notify(RTM_NEWLINK, 3, "veth0"),
           notify(RTM_NEWLINK, 4, "igual0"), overrun()},
          // Index 6 is known from the dump only; its rename is seen all the same.
          {notify(RTM_NEWLINK, 6, "dump1"), marker()},
      },
      {{1, "lo"}, {2, "wan0"}, {4, "igual0"}, {6, "dump0"}});
  ASSERT_EQ(support::WaitForRecords(h.Sink(), "interfaz eliminada", 2).size(), 2u);
  std::vector<std::string> got;
  for (const base::Record& r : h.Sink().Records()) {
    std::string line = r.Message;
    for (const auto& [key, value] : support::Attrs(r)) line += " " + key + "=" + value;
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     std::string(kResynced) + " err=\"recvmsg: no buffer space available\"",
                     "interfaz renombrada de=eth0 a=wan0 index=2",
                     "interfaz eliminada if=veth0 index=3",
                     "interfaz renombrada de=dump0 a=dump1 index=6",
                     "interfaz eliminada if=marca index=999",
                 }));
  EXPECT_EQ(h.Sink().Find(kResynced)[0].Level, base::Level::Warn);
  EXPECT_EQ(h.Opened(), 2u);
  EXPECT_EQ(h.GenOf(2), 1u);
  EXPECT_EQ(h.GenOf(4), 0u);
  EXPECT_EQ(h.GenOf(6), 1u);
  EXPECT_TRUE(h.Stop().has_value());
}

TEST(Watch, EachOverrunIsOneWarning) {
  WatchHarness h({{notify(RTM_NEWLINK, 2, "eth0"), overrun()}, {overrun()}, {marker()}},
                 {{2, "eth0"}});
  ASSERT_EQ(support::WaitForRecords(h.Sink(), "interfaz eliminada").size(), 1u);
  EXPECT_EQ(h.Sink().Find(kResynced).size(), 2u);
  EXPECT_TRUE(h.Sink().Find("error en suscripción netlink").empty());
  EXPECT_TRUE(h.Sink().Find("interfaz renombrada").empty());
  EXPECT_EQ(h.GenOf(2), 0u);
}

TEST(Watch, ASubscriptionThatCannotBeRenewedEndsTheWatch) {
  WatchHarness h(std::vector<std::deque<Reply>>{{overrun()}}, {{2, "eth0"}});
  auto result = h.Join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "canal de eventos netlink cerrado");
  auto warnings = h.Sink().Find("error en suscripción netlink");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(support::AttrText(warnings[0], "err"),
            "\"suscripción netlink: socket: too many open files\"");
  EXPECT_TRUE(h.Sink().Find(kResynced).empty());
}

// Holds the first record until released, so that the watcher stops taking updates.
class GateSink : public base::LogSink {
 public:
  void Write(const base::Record&, std::string_view) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(Watch, CancelWithAFullQueueEndsWatch) {
  std::deque<Reply> many;
  for (int i = 0; i < 200; ++i) many.push_back(notify(RTM_NEWLINK, 6, i % 2 ? "b" : "a"));
  std::atomic<FakeTransport*> subscription = nullptr;
  NetlinkTransports transports{
      .Dump = {},
      .Subscribe = [&]() -> base::Result<std::unique_ptr<Transport>> {
        auto t = std::make_unique<FakeTransport>(many, /*block_at_end=*/true);
        subscription = t.get();
        return std::unique_ptr<Transport>(std::move(t));
      },
  };
  NetlinkReader reader(std::move(transports));
  auto gate = std::make_shared<GateSink>();
  auto ctx = base::Context::WithCancel(nullptr);
  std::optional<base::Status> result;
  std::jthread watch([&] { result = reader.Watch(ctx, std::make_shared<base::Logger>(gate)); });

  // Two taken (the second blocks in the log), 64 queued, one waiting to be queued.
  const size_t stuck = 2 + kUpdateQueueCapacity + 1;
  for (int i = 0; i < 2000 && (!subscription || subscription.load()->Delivered() < stuck); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(subscription.load(), nullptr);
  EXPECT_EQ(subscription.load()->Delivered(), stuck);
  ctx->Cancel();
  gate->Release();
  watch.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value()) << result->error().Message();
}

TEST(Watch, EndOfReceivingClosesTheChannel) {
  WatchHarness h({notify(RTM_NEWLINK, 2, "eth0")}, {{2, "eth0"}}, /*block_at_end=*/false);
  auto result = h.Join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "canal de eventos netlink cerrado");
  auto warnings = h.Sink().Find("error en suscripción netlink");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(support::AttrText(warnings[0], "err"), "\"sin más respuestas\"");
}

TEST(Watch, SubscriptionFailureIsWrapped) {
  NetlinkTransports transports{
      .Dump = {},
      .Subscribe = []() -> base::Result<std::unique_ptr<Transport>> {
        return base::Fail(base::Wrap("bind", base::Error::FromErrno(EPERM)));
      },
  };
  NetlinkReader reader(std::move(transports));
  auto result = reader.Watch(base::Context::WithCancel(nullptr), base::Logger::Discard());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "suscripción netlink: bind: operation not permitted");
  EXPECT_TRUE(result.error().IsErrno(EPERM));
}

}  // namespace
}  // namespace velandra::collector

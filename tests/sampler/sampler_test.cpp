#include "sampler/sampler.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/time.h"
#include "collector/reader.h"

namespace velandra::sampler {
namespace {

using base::Duration;
using base::Time;
using collector::Counter;
using namespace std::chrono_literals;

constexpr char kIdentity[] = "cambio de identidad de interfaz o de arranque; nueva referencia";
constexpr char kClockJump[] = "salto del reloj de pared o suspensión detectado; tramo invalidado";
constexpr char kTooLong[] = "intervalo excede 3 veces el período; tramo invalidado";
constexpr char kRXDown[] = "contador RX decreciente; dirección invalidada";
constexpr char kTXDown[] = "contador TX decreciente; dirección invalidada";
constexpr char kRXLeap[] =
    "contador RX con un salto mayor de 9223372036854775807 bytes; dirección invalidada";
constexpr char kTXLeap[] =
    "contador TX con un salto mayor de 9223372036854775807 bytes; dirección invalidada";
constexpr uint64_t kMaxDelta = std::numeric_limits<int64_t>::max();

const Time kT0 = base::FromUnixSeconds(1'750'000'000);  // 2025-06-15T15:06:40Z
constexpr char kBoot[] = "3f1c2a9e-0b7d-4c55-9e1a-6d2f8b7c4e10";

Counter counter(std::string name, uint64_t rx, uint64_t tx, int64_t index = 2, uint64_t gen = 0) {
  return Counter{.Name = std::move(name),
                 .Index = index,
                 .Gen = gen,
                 .RX = rx,
                 .TX = tx,
                 .RXOK = true,
                 .TXOK = true};
}

// Integers may be held as signed or unsigned depending on their size.
bool integer(const base::AttrValue& v) {
  return !std::holds_alternative<std::string>(v) && !std::holds_alternative<bool>(v) &&
         !std::holds_alternative<Duration>(v) && !std::holds_alternative<base::Error>(v);
}

// The record has this level, message and these attributes in this order;
// values compare as the log line writes them, and by kind.
void expectRecord(const base::Record& r, base::Level level, std::string_view message,
                  const std::vector<base::Attr>& attrs) {
  EXPECT_EQ(r.Level, level);
  EXPECT_EQ(r.Message, message);
  ASSERT_EQ(r.Attrs.size(), attrs.size()) << r.Message;
  for (size_t i = 0; i < attrs.size(); ++i) {
    EXPECT_EQ(r.Attrs[i].Key, attrs[i].Key) << "attribute " << i;
    EXPECT_EQ(base::FormatValue(r.Attrs[i].Value), base::FormatValue(attrs[i].Value))
        << "attribute " << attrs[i].Key;
    EXPECT_TRUE(r.Attrs[i].Value.index() == attrs[i].Value.index() ||
                (integer(r.Attrs[i].Value) && integer(attrs[i].Value)))
        << "attribute " << attrs[i].Key;
  }
}

class SamplerTest : public ::testing::Test {
 protected:
  explicit SamplerTest(Duration period = 60s)
      : sink_(std::make_shared<base::MemorySink>()),
        sampler_(period, std::make_shared<base::Logger>(sink_, base::Level::Debug)) {}

  std::vector<Interval> Observe(Time wall, Duration mono, std::vector<Counter> counters,
                                std::string_view boot = kBoot) {
    return sampler_.Observe(wall, mono, boot, counters);
  }

  std::shared_ptr<base::MemorySink> sink_;
  Sampler sampler_;
};

TEST_F(SamplerTest, FirstReadingYieldsNothingSecondYieldsBothDirections) {
  EXPECT_TRUE(Observe(kT0, 5s, {counter("eth0", 1000, 500)}).empty());
  std::vector<Interval> got = Observe(kT0 + 60s, 65s, {counter("eth0", 7000, 800)});

  Interval want{.Name = "eth0",
                .Index = 2,
                .BootID = kBoot,
                .Start = kT0,
                .End = kT0 + 60s,
                .Elapsed = 60s,
                .RXBytes = 6000,
                .TXBytes = 300,
                .RXValid = true,
                .TXValid = true,
                .RXCounter = 7000,
                .TXCounter = 800};
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], want);
  EXPECT_TRUE(sink_->Records().empty());
}

TEST_F(SamplerTest, MonotonicTimeStandingStillOrGoingBackYieldsNothingSilently) {
  for (Duration mono : {Duration(10s), Duration(9s), Duration(-1)}) {
    SCOPED_TRACE(mono.count());
    sampler_.Reset();
    Observe(kT0, 10s, {counter("eth0", 0, 0)});
    EXPECT_TRUE(Observe(kT0 + 10s, mono, {counter("eth0", 100, 100)}).empty());
    EXPECT_TRUE(sink_->Records().empty());
  }
}

// f = 60 s gives a tolerance of 60 s / 100 + 2 s = 2.6 s either way.
TEST_F(SamplerTest, ClockAgreementToleranceBoundaries) {
  struct Case {
    Duration Wall;
    bool Accepted;
  } cases[] = {
      {60s, true},
      {62'600'000'000ns, true},
      {62'600'000'001ns, false},
      {57'400'000'000ns, true},
      {57'399'999'999ns, false},
      {57'300'000'000ns, false},
      {-60s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::FormatValue(c.Wall));
    sampler_.Reset();
    sink_->Clear();
    Observe(kT0, 100s, {counter("eth0", 0, 0)});
    std::vector<Interval> got = Observe(kT0 + c.Wall, 160s, {counter("eth0", 100, 100)});
    if (c.Accepted) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].End - got[0].Start, c.Wall);
      EXPECT_EQ(got[0].Elapsed, 60s);
      EXPECT_TRUE(sink_->Records().empty());
    } else {
      EXPECT_TRUE(got.empty());
      std::vector<base::Record> recs = sink_->Records();
      ASSERT_EQ(recs.size(), 1u);
      expectRecord(recs[0], base::Level::Warn, kClockJump,
                   {{"if", std::string("eth0")}, {"pared", c.Wall}, {"monotonico", Duration(60s)}});
    }
  }
}

// The tolerance grows with the span by integer division of nanoseconds.
TEST_F(SamplerTest, ToleranceUsesIntegerDivisionOfNanoseconds) {
  // f = 100 ns + 99 ns: f / 100 = 1 ns, so the tolerance is 2 s + 1 ns.
  const Duration f = 199ns;
  struct Case {
    Duration Wall;
    bool Accepted;
  } cases[] = {{f + 2s + 1ns, true}, {f + 2s + 2ns, false}, {f - 2s - 1ns, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(base::FormatValue(c.Wall));
    sampler_.Reset();
    Observe(kT0, 1s, {counter("eth0", 0, 0)});
    EXPECT_EQ(Observe(kT0 + c.Wall, 1s + f, {counter("eth0", 1, 1)}).size(), c.Accepted ? 1u : 0u);
  }
}

TEST_F(SamplerTest, SpanOfThreePeriodsAcceptedOneNanosecondMoreRejected) {
  struct Case {
    Duration F;
    bool Accepted;
  } cases[] = {{180s, true}, {180s + 1ns, false}, {179'999'999'999ns, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.F.count());
    sampler_.Reset();
    sink_->Clear();
    Observe(kT0, 0s, {counter("eth0", 0, 0)});
    std::vector<Interval> got = Observe(kT0 + c.F, c.F, {counter("eth0", 10, 10)});
    if (c.Accepted) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].Elapsed, c.F);
      EXPECT_TRUE(sink_->Records().empty());
    } else {
      EXPECT_TRUE(got.empty());
      std::vector<base::Record> recs = sink_->Records();
      ASSERT_EQ(recs.size(), 1u);
      expectRecord(recs[0], base::Level::Info, kTooLong,
                   {{"if", std::string("eth0")}, {"intervalo", c.F}});
    }
  }
}

// A clock jump is reported even when the span is also too long: the clock check runs first.
TEST_F(SamplerTest, ClockJumpIsCheckedBeforeLength) {
  Observe(kT0, 0s, {counter("eth0", 0, 0)});
  EXPECT_TRUE(Observe(kT0 + 1h, 200s, {counter("eth0", 10, 10)}).empty());
  std::vector<base::Record> recs = sink_->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Message, kClockJump);
}

TEST_F(SamplerTest, UntrustedCounterDropsOnlyThatDirection) {
  struct Case {
    const char* Name;
    uint64_t Rx0, Tx0, Rx1, Tx1;
    bool Yielded;
    bool RxValid, TxValid;
    uint64_t RxBytes, TxBytes;
    std::vector<std::pair<const char*, std::pair<uint64_t, uint64_t>>> Warnings;
  } cases[] = {
      {"rx down", 5000, 100, 100, 400, true, false, true, 0, 300, {{kRXDown, {5000, 100}}}},
      {"tx down", 100, 5000, 400, 100, true, true, false, 300, 0, {{kTXDown, {5000, 100}}}},
      {"both down",
       5000,
       6000,
       100,
       200,
       false,
       false,
       false,
       0,
       0,
       {{kRXDown, {5000, 100}}, {kTXDown, {6000, 200}}}},
      {"equal", 7, 9, 7, 9, true, true, true, 0, 0, {}},
      {"top of range",
       std::numeric_limits<uint64_t>::max(),
       0,
       0,
       std::numeric_limits<uint64_t>::max(),
       false,
       false,
       false,
       0,
       0,
       {{kRXDown, {std::numeric_limits<uint64_t>::max(), 0}},
        {kTXLeap, {0, std::numeric_limits<uint64_t>::max()}}}},
      {"largest storable rise",
       0,
       5,
       kMaxDelta,
       5 + kMaxDelta,
       true,
       true,
       true,
       kMaxDelta,
       kMaxDelta,
       {}},
      {"rx leaps",
       0,
       5,
       kMaxDelta + 1,
       10,
       true,
       false,
       true,
       0,
       5,
       {{kRXLeap, {0, kMaxDelta + 1}}}},
      {"tx leaps",
       7,
       1,
       10,
       kMaxDelta + 2,
       true,
       true,
       false,
       3,
       0,
       {{kTXLeap, {1, kMaxDelta + 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sampler_.Reset();
    sink_->Clear();
    Observe(kT0, 0s, {counter("eth0", c.Rx0, c.Tx0)});
    std::vector<Interval> got = Observe(kT0 + 60s, 60s, {counter("eth0", c.Rx1, c.Tx1)});
    ASSERT_EQ(got.size(), c.Yielded ? 1u : 0u);
    if (c.Yielded) {
      EXPECT_EQ(got[0].RXValid, c.RxValid);
      EXPECT_EQ(got[0].TXValid, c.TxValid);
      EXPECT_EQ(got[0].RXBytes, c.RxBytes);
      EXPECT_EQ(got[0].TXBytes, c.TxBytes);
      EXPECT_EQ(got[0].RXCounter, c.Rx1);
      EXPECT_EQ(got[0].TXCounter, c.Tx1);
    }
    std::vector<base::Record> recs = sink_->Records();
    ASSERT_EQ(recs.size(), c.Warnings.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      expectRecord(recs[i], base::Level::Warn, c.Warnings[i].first,
                   {{"if", std::string("eth0")},
                    {"antes", c.Warnings[i].second.first},
                    {"ahora", c.Warnings[i].second.second}});
    }
  }
}

TEST_F(SamplerTest, UnreadDirectionIsDroppedWithoutWarning) {
  struct Case {
    const char* Name;
    bool RxOK0, RxOK1, TxOK0, TxOK1;
    bool Yielded;
  } cases[] = {
      {"rx unread before", false, true, true, true, true},
      {"rx unread now", true, false, true, true, true},
      {"nothing read", false, false, false, false, false},
      {"rx before, tx now", true, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sampler_.Reset();
    sink_->Clear();
    Counter before = counter("eth0", 5000, 100);
    before.RXOK = c.RxOK0;
    before.TXOK = c.TxOK0;
    // A counter that went down but was not read must not warn.
    Counter now = counter("eth0", 100, 400);
    now.RXOK = c.RxOK1;
    now.TXOK = c.TxOK1;
    Observe(kT0, 0s, {before});
    std::vector<Interval> got = Observe(kT0 + 60s, 60s, {now});
    EXPECT_TRUE(sink_->Records().empty());
    ASSERT_EQ(got.size(), c.Yielded ? 1u : 0u);
    if (c.Yielded) {
      EXPECT_FALSE(got[0].RXValid);
      EXPECT_EQ(got[0].RXBytes, 0u);
      EXPECT_EQ(got[0].RXCounter, 100u);
      EXPECT_TRUE(got[0].TXValid);
      EXPECT_EQ(got[0].TXBytes, 300u);
    }
  }
}

TEST_F(SamplerTest, IdentityChangeStartsNewReference) {
  struct Case {
    const char* Name;
    int64_t Index;
    uint64_t Gen;
    const char* Boot;
  } cases[] = {
      {"new index", 3, 0, kBoot},
      {"new generation", 2, 1, kBoot},
      {"new boot", 2, 0, "0a0a0a0a-0000-4000-8000-000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sampler_.Reset();
    sink_->Clear();
    Observe(kT0, 0s, {counter("eth0", 100, 100, 2, 0)});
    EXPECT_TRUE(Observe(kT0 + 60s, 60s, {counter("eth0", 50, 50, c.Index, c.Gen)}, c.Boot).empty());
    std::vector<base::Record> recs = sink_->Records();
    ASSERT_EQ(recs.size(), 1u);
    expectRecord(recs[0], base::Level::Info, kIdentity, {{"if", std::string("eth0")}});

    // The changed reading is the new reference.
    std::vector<Interval> got =
        Observe(kT0 + 120s, 120s, {counter("eth0", 80, 90, c.Index, c.Gen)}, c.Boot);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Index, c.Index);
    EXPECT_EQ(got[0].BootID, c.Boot);
    EXPECT_EQ(got[0].RXBytes, 30u);
    EXPECT_EQ(got[0].TXBytes, 40u);
    EXPECT_EQ(got[0].Start, kT0 + 60s);
  }
}

// A rejected span still moves the reference: the next interval starts from the rejecting reading.
TEST_F(SamplerTest, RejectedReadingBecomesReference) {
  Observe(kT0, 0s, {counter("eth0", 100, 100)});
  EXPECT_TRUE(Observe(kT0 + 1h, 60s, {counter("eth0", 200, 50)}).empty());  // clock jump
  std::vector<Interval> got = Observe(kT0 + 1h + 60s, 120s, {counter("eth0", 260, 80)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Start, kT0 + 1h);
  EXPECT_EQ(got[0].RXBytes, 60u);
  EXPECT_EQ(got[0].TXBytes, 30u);
  EXPECT_TRUE(got[0].TXValid);
}

TEST_F(SamplerTest, FirstCounterOfDuplicateNameWins) {
  Observe(kT0, 0s, {counter("eth0", 100, 100, 2), counter("eth0", 0, 0, 9)});
  std::vector<Interval> got =
      Observe(kT0 + 60s, 60s,
              {counter("eth0", 150, 160, 2), counter("eth0", 999, 999, 9), counter("lo", 1, 1, 1)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "eth0");
  EXPECT_EQ(got[0].Index, 2);
  EXPECT_EQ(got[0].RXBytes, 50u);
  EXPECT_EQ(got[0].TXBytes, 60u);
  EXPECT_TRUE(sink_->Records().empty());  // the duplicate is not an identity change
}

TEST_F(SamplerTest, IntervalsFollowCounterOrder) {
  Observe(kT0, 0s, {counter("a", 0, 0, 1), counter("b", 0, 0, 2), counter("c", 0, 0, 3)});
  std::vector<Interval> got = Observe(
      kT0 + 60s, 60s, {counter("c", 1, 1, 3), counter("a", 1, 1, 1), counter("b", 1, 1, 2)});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "c");
  EXPECT_EQ(got[1].Name, "a");
  EXPECT_EQ(got[2].Name, "b");
}

TEST_F(SamplerTest, AbsentInterfaceLosesItsReference) {
  Observe(kT0, 0s, {counter("eth0", 0, 0, 2), counter("wlan0", 0, 0, 3)});
  std::vector<Interval> got = Observe(kT0 + 60s, 60s, {counter("eth0", 10, 10, 2)});
  ASSERT_EQ(got.size(), 1u);
  got = Observe(kT0 + 120s, 120s, {counter("eth0", 20, 20, 2), counter("wlan0", 50, 50, 3)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "eth0");
  got = Observe(kT0 + 180s, 180s, {counter("eth0", 30, 30, 2), counter("wlan0", 70, 70, 3)});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Name, "wlan0");
  EXPECT_EQ(got[1].RXBytes, 20u);
  EXPECT_TRUE(sink_->Records().empty());
}

TEST_F(SamplerTest, ResetForgetsEveryReference) {
  Observe(kT0, 0s, {counter("eth0", 0, 0, 2), counter("wlan0", 0, 0, 3)});
  sampler_.Reset();
  EXPECT_TRUE(
      Observe(kT0 + 60s, 60s, {counter("eth0", 10, 10, 2), counter("wlan0", 10, 10, 3)}).empty());
  EXPECT_EQ(
      Observe(kT0 + 120s, 120s, {counter("eth0", 20, 20, 2), counter("wlan0", 20, 20, 3)}).size(),
      2u);
  EXPECT_TRUE(sink_->Records().empty());
}

// t = -0.5 s against f = 1 s is within the tolerance of 2.01 s.
TEST_F(SamplerTest, WallStepBackWithinToleranceYieldsBackwardInterval) {
  Observe(kT0, 10s, {counter("eth0", 0, 0)});
  std::vector<Interval> got = Observe(kT0 - 500ms, 11s, {counter("eth0", 1000, 0)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LT(got[0].End, got[0].Start);
  EXPECT_EQ(got[0].Elapsed, 1s);
  EXPECT_EQ(got[0].Duration(), 1s);
  EXPECT_DOUBLE_EQ(got[0].RXbps(), 8000);
  EXPECT_TRUE(sink_->Records().empty());
}

// Wall readings centuries apart must read as a jump, not wrap into a plausible span.
TEST_F(SamplerTest, ExtremeWallStepIsAClockJump) {
  const Time lo = base::FromUnixNanos(std::numeric_limits<int64_t>::min());
  const Time hi = base::FromUnixNanos(std::numeric_limits<int64_t>::max());
  Observe(lo, 0s, {counter("eth0", 0, 0)});
  EXPECT_TRUE(Observe(hi, 60s, {counter("eth0", 10, 10)}).empty());
  Observe(lo, 120s, {counter("eth0", 20, 20)});
  std::vector<base::Record> recs = sink_->Find(kClockJump);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(std::get<Duration>(recs[0].Attrs[1].Value), Duration::max());
  EXPECT_EQ(std::get<Duration>(recs[1].Attrs[1].Value), Duration::min());
}

TEST_F(SamplerTest, LogLineCarriesInterfaceFirst) {
  Observe(kT0, 0s, {counter("eth0", 5000, 0)});
  Observe(kT0 + 60s, 60s, {counter("eth0", 100, 10)});
  std::vector<std::string> lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=WARN"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" if=eth0 antes=5000 ahora=100\n"), std::string::npos) << lines[0];
}

TEST(SamplerNullLogger, DiscardsRecords) {
  Sampler s = Sampler::New(10s, nullptr);
  std::vector<Counter> a{counter("eth0", 5000, 5000)};
  std::vector<Counter> b{counter("eth0", 1, 1, 7)};
  s.Observe(kT0, 0s, kBoot, a);
  EXPECT_TRUE(s.Observe(kT0 + 10s, 10s, kBoot, b).empty());
}

}  // namespace
}  // namespace velandra::sampler

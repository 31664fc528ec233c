// The records of a time at the cap, with the set's clock moved by the test:
// a table that fills and clears every few seconds writes one WARN and one
// INFO a minute at most, and the INFO counts every fill it stands for.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logger.h"
#include "support/log.h"
#include "web/connection_set.h"

namespace velandra::web::testing {
namespace {

using namespace std::chrono_literals;

// Stands for a connection that has not sent its request yet; the test
// removes it from the set, as a connection does when it goes.
class Silent : public HeldConnection {
 public:
  void Shutdown() override {}
  void Close() override {}
  Standing Now() const override { return {Activity::Asking, 1}; }
};

constexpr std::string_view kFull =
    "límite de conexiones HTTP alcanzado; se cierran las inactivas y se rechazan las nuevas";
constexpr std::string_view kEased = "conexiones HTTP de nuevo por debajo del límite";

class CapRecords : public ::testing::Test {
 protected:
  // Fills the table of four, one connection per client, and has the
  // heaviest client refused once.
  void Fill() {
    while (held_.size() < 4) {
      auto conn = std::make_shared<Silent>();
      ASSERT_TRUE(set_.Admit(conn, "client" + std::to_string(next_++)));
      held_.push_back(conn);
    }
    EXPECT_FALSE(set_.Admit(std::make_shared<Silent>(), "client" + std::to_string(next_ - 1)));
  }
  // Down to half of the table.
  void Clear() {
    for (int i = 0; i < 2; ++i) {
      set_.Remove(held_.back().get());
      held_.pop_back();
    }
  }
  std::vector<base::Record> Records(std::string_view message) const {
    return sink_->Find(std::string(message));
  }

  std::shared_ptr<base::MemorySink> sink_ = std::make_shared<base::MemorySink>();
  base::FakeClock clock_{base::Time{}};
  ConnectionSet set_{{4, 4}, std::make_shared<base::Logger>(sink_), clock_};
  std::vector<std::shared_ptr<Silent>> held_;
  int next_ = 0;
};

TEST_F(CapRecords, ATableThatFillsEveryFewSecondsIsRecordedOnceAMinuteWithEveryFillCounted) {
  constexpr int kFills = 120;  // every 5 s for ten minutes
  for (int i = 0; i < kFills; ++i) {
    Fill();
    Clear();
    clock_.Advance(5s);
    set_.CheckEased();
  }
  const auto warnings = Records(kFull);
  const auto infos = Records(kEased);
  EXPECT_EQ(warnings.size(), 10u);
  ASSERT_EQ(infos.size(), 10u);
  uint64_t fills = 0, refused = 0;
  for (const base::Record& info : infos) {
    fills += std::stoull(support::AttrText(info, "veces"));
    refused += std::stoull(support::AttrText(info, "rechazadas"));
    EXPECT_EQ(support::AttrText(info, "cerradas"), "0");
  }
  EXPECT_EQ(fills, static_cast<uint64_t>(kFills));
  EXPECT_EQ(refused, static_cast<uint64_t>(kFills));
}

TEST_F(CapRecords, ATimeAtTheCapIsOverOnlyOnceTheTableHasEasedAndAMinuteHasPassed) {
  Fill();
  ASSERT_EQ(Records(kFull).size(), 1u);
  // Full for two minutes: still the same time at the cap.
  clock_.Advance(2min);
  set_.CheckEased();
  EXPECT_TRUE(Records(kEased).empty());
  Clear();
  // Eased after two minutes without a bite: the record ends as it eases.
  const auto infos = Records(kEased);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(support::AttrText(infos[0], "veces"), "1");
  EXPECT_EQ(support::AttrText(infos[0], "rechazadas"), "1");

  // The next fill, a moment later, opens the next record.
  Fill();
  EXPECT_EQ(Records(kFull).size(), 2u);
  Clear();
  clock_.Advance(kQuietToEase);
  set_.CheckEased();
  EXPECT_EQ(Records(kEased).size(), 1u);
  clock_.Advance(kRecordEvery);
  set_.CheckEased();
  EXPECT_EQ(Records(kEased).size(), 2u);
}

// What /metrics shows of the table: the connections open now, and every
// refusal since the set was made, across the records of the times at the cap.
TEST_F(CapRecords, FiguresGiveTheOpenConnectionsAndEveryRefusalEver) {
  EXPECT_EQ(set_.Figures().Open, 0u);
  for (int i = 0; i < 3; ++i) {
    Fill();
    EXPECT_EQ(set_.Figures().Open, 4u);
    Clear();
    clock_.Advance(2min);
    set_.CheckEased();
  }
  EXPECT_EQ(Records(kEased).size(), 3u);
  EXPECT_EQ(set_.Figures().Open, 2u);
  EXPECT_EQ(set_.Figures().Refused, 3u);
}

}  // namespace
}  // namespace velandra::web::testing

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes.h"
#include "service/service.h"
#include "support/log.h"

namespace velandra::service {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using support::Attrs;
using support::Exists;
using support::WriteFile;
using testing::Db;
using testing::Harness;
using testing::Iface;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kDropped = "interfaz sin historial restante eliminada";
constexpr const char* kNotRemoved = "no se pudo borrar gráfica antigua";

class ServiceRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.Reader->Set({Iface("eth0", 2)});
    h_.Open();
    db_ = std::make_unique<Db>(h_.Cfg.DBPath());
  }

  std::string Out(const std::string& name) const { return h_.Cfg.OutputDir + "/" + name; }

  // Runs one step and tells whether it ran a retention pass, which shows by
  // dropping an interface registered without history just before.
  bool StepRanRetention() {
    std::string name = "viejo" + std::to_string(++stale_);
    db_->AddStale(name, name);
    size_t before = h_.Sink->Find(kDropped).size();
    auto step = h_.Svc->Step(h_.Ctx);
    EXPECT_TRUE(step) << step.error().Message();
    return h_.Sink->Find(kDropped).size() > before;
  }

  Harness h_;
  std::unique_ptr<Db> db_;
  int stale_ = 0;
};

TEST_F(ServiceRetention, RunsAtFirstCommitThenEveryHalfHourAndAfterAnyJump) {
  struct Move {
    const char* What;
    base::Duration Advance;  // both clocks
    base::Duration Jump;     // the wall clock alone
    bool Runs;
  };
  const std::vector<Move> moves = {
      {"primer paso", {}, {}, true},
      {"10 s después", seconds(10), {}, false},
      {"29 min 59 s tras la anterior", minutes(29) + seconds(49), {}, false},
      {"30 min justos", seconds(1), {}, true},
      {"reloj atrás 2 h", seconds(10), -hours(2), true},
      {"10 s después del salto", seconds(10), {}, false},
      {"reloj adelante 1 h", seconds(10), hours(1), true},
      {"10 s después del salto", seconds(10), {}, false},
  };
  for (const Move& m : moves) {
    h_.Clock->Advance(m.Advance);
    if (m.Jump != base::Duration::zero()) h_.Clock->SetWall(h_.Clock->Now().Wall + m.Jump);
    EXPECT_EQ(StepRanRetention(), m.Runs) << m.What;
  }
}

TEST_F(ServiceRetention, FailedCommitRunsNoPass) {
  db_->AddStale("viejo", "viejo");
  db_->Break();
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  db_->Heal();
  EXPECT_TRUE(h_.Sink->Find(kDropped).empty());
  // The first good commit is the first pass.
  h_.Clock->Advance(seconds(10));
  EXPECT_TRUE(StepRanRetention());
}

TEST_F(ServiceRetention, FailedPassIsLoggedAndWaitsTheFullPeriod) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  // A store that cannot delete fails the retention pass but not the commit.
  db_->Exec(
      "CREATE TRIGGER test_no_delete BEFORE DELETE ON interfaces "
      "BEGIN SELECT RAISE(ABORT, 'borrado roto por la prueba'); END;");
  db_->AddStale("viejo", "viejo");
  h_.Clock->Advance(minutes(30));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  auto failed = h_.Sink->Find("fallo en limpieza de retención");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Level, base::Level::Error);
  ASSERT_EQ(failed[0].Attrs.size(), 1u);
  EXPECT_EQ(failed[0].Attrs[0].Key, "err");

  db_->Exec("DROP TRIGGER test_no_delete;");
  h_.Clock->Advance(seconds(10));
  EXPECT_FALSE(StepRanRetention());
  h_.Clock->Advance(minutes(30));
  EXPECT_TRUE(StepRanRetention());
}

TEST_F(ServiceRetention, DroppedInterfaceLosesItsThreeImagesAndNothingElse) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  db_->AddStale("eth9", "eth9");
  for (const char* name : {"eth9-dia.png", "eth9-mes.png", "eth9-anual.png"}) WriteFile(Out(name));
  // Names close to the dropped images, another interface's images and the
  // web view's aliases all stay.
  const std::vector<std::string> kept = {"eth9.png",     "eth9-semana.png", "eth9-dia.png.bak",
                                         "eth0-dia.png", "eth0-mes.png",    "eth0-anual.png",
                                         "eth9-dia.jpg", "index.html",      "x-eth9-dia.png"};
  for (const std::string& name : kept) WriteFile(Out(name));

  h_.Clock->Advance(minutes(30));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  for (const char* name : {"eth9-dia.png", "eth9-mes.png", "eth9-anual.png"}) {
    EXPECT_FALSE(Exists(Out(name))) << name;
  }
  for (const std::string& name : kept) EXPECT_TRUE(Exists(Out(name))) << name;
  auto dropped = h_.Sink->Find(kDropped);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].Level, base::Level::Info);
  EXPECT_EQ(Attrs(dropped[0]), (Pairs{{"if", "eth9"}}));
  EXPECT_TRUE(h_.Sink->Find(kNotRemoved).empty());
}

TEST_F(ServiceRetention, ImagesGoByTheFileBaseNotTheName) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  db_->AddStale("a/b", "a_x2Fb");
  for (const char* view : {"dia", "mes", "anual"})
    WriteFile(Out(std::string("a_x2Fb-") + view + ".png"));
  h_.Clock->Advance(minutes(30));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  for (const char* view : {"dia", "mes", "anual"}) {
    EXPECT_FALSE(Exists(Out(std::string("a_x2Fb-") + view + ".png"))) << view;
  }
  auto dropped = h_.Sink->Find(kDropped);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(Attrs(dropped[0]), (Pairs{{"if", "a/b"}}));
}

TEST_F(ServiceRetention, NeverDrawnInterfaceGivesOnlyTheInfoRecord) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  db_->AddStale("tun7", "tun7");
  h_.Clock->Advance(minutes(30));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  EXPECT_EQ(h_.Sink->Find(kDropped).size(), 1u);
  EXPECT_TRUE(h_.Sink->Find(kNotRemoved).empty());
}

TEST_F(ServiceRetention, UnremovableImageWarnsWithItsPathAndTheRestGo) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  db_->AddStale("eth9", "eth9");
  // A directory under an image's name cannot be unlinked, even by root.
  std::filesystem::create_directory(Out("eth9-mes.png"));
  WriteFile(Out("eth9-dia.png"));
  WriteFile(Out("eth9-anual.png"));
  h_.Clock->Advance(minutes(30));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));

  EXPECT_FALSE(Exists(Out("eth9-dia.png")));
  EXPECT_FALSE(Exists(Out("eth9-anual.png")));
  EXPECT_TRUE(Exists(Out("eth9-mes.png")));
  auto warns = h_.Sink->Find(kNotRemoved);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].Level, base::Level::Warn);
  auto attrs = Attrs(warns[0]);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0], (std::pair<std::string, std::string>{"archivo", Out("eth9-mes.png")}));
  EXPECT_EQ(attrs[1].first, "err");
  EXPECT_NE(attrs[1].second.find(Out("eth9-mes.png")), std::string::npos) << attrs[1].second;
  // The interface is gone all the same, and said so after the warning.
  auto messages = h_.Messages();
  ASSERT_EQ(std::count(messages.begin(), messages.end(), kDropped), 1);
  EXPECT_LT(std::find(messages.begin(), messages.end(), kNotRemoved),
            std::find(messages.begin(), messages.end(), kDropped));
}

TEST_F(ServiceRetention, ForeignFileBaseNeverReachesOutsideTheOutputDirectory) {
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  // A base the store would never make, as from an edited database.
  db_->AddStale("intruso", "../victima");
  for (const char* view : {"dia", "mes", "anual"}) {
    WriteFile(h_.Dir.File(std::string("victima-") + view + ".png"));
  }
  h_.Clock->Advance(minutes(30));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  for (const char* view : {"dia", "mes", "anual"}) {
    EXPECT_TRUE(Exists(h_.Dir.File(std::string("victima-") + view + ".png"))) << view;
  }
  EXPECT_EQ(h_.Sink->Find(kNotRemoved).size(), 3u);
  EXPECT_EQ(h_.Sink->Find(kDropped).size(), 1u);
}

TEST_F(ServiceRetention, PresentInterfaceIsNeverDropped) {
  db_->AddStale("wlan0", "wlan0");
  h_.Reader->Set({Iface("eth0", 2), Iface("wlan0", 3)});
  WriteFile(Out("wlan0-dia.png"));
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  EXPECT_TRUE(h_.Sink->Find(kDropped).empty());
  EXPECT_TRUE(Exists(Out("wlan0-dia.png")));
  EXPECT_EQ(db_->Int("SELECT count(*) FROM interfaces WHERE name = 'wlan0'"), 1);
}

TEST_F(ServiceRetention, PassThatDropsNothingWritesNothing) {
  // Sampled steadily for half an hour, so that only the pass could speak.
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  for (int i = 1; i < 180; ++i) {
    h_.Clock->Advance(seconds(10));
    ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  }
  h_.Clock->Advance(seconds(10));
  size_t before = h_.Sink->Lines().size();
  ASSERT_TRUE(h_.Svc->Step(h_.Ctx));
  auto lines = h_.Sink->Lines();
  EXPECT_EQ(lines.size(), before) << lines.back();
}

}  // namespace
}  // namespace velandra::service

#include "service/rendering.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <pthread.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/logger.h"
#include "base/zone.h"
#include "fakes.h"
#include "outdir/group_commit.h"
#include "sampler/interval.h"
#include "service/live_figures.h"
#include "service/render_schedule.h"
#include "storage/store.h"
#include "support/files.h"
#include "support/log.h"
#include "support/png.h"

namespace velandra::service {
namespace {

using std::chrono::seconds;
using support::Attrs;
using support::Exists;
using support::IsCompletePNG;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;
using testing::T0;

// Cancels a context at the first ERROR record, as a stop arriving mid-pass would.
class CancelOnError : public base::MemorySink {
 public:
  void Write(const base::Record& record, std::string_view line) override {
    MemorySink::Write(record, line);
    if (record.Level == base::Level::Error && Ctx) Ctx->Cancel();
  }
  base::ContextPtr Ctx;
};

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename());
  }
  return names;
}

// A real store and an output directory, with the clock standing at T0.
struct PassHarness {
  PassHarness() {
    Cfg.OutputDir = Dir.File("salida");
    Cfg.StateDir = Dir.File("estado");
    Cfg.SampleInterval = seconds(10);
    Cfg.RenderInterval = std::chrono::minutes(5);
    ::mkdir(Cfg.OutputDir.c_str(), 0755);
    ::mkdir(Cfg.StateDir.c_str(), 0700);
    auto opened = storage::Store::Open(Ctx, Cfg.DBPath());
    if (!opened) ADD_FAILURE() << opened.error().Message();
    if (opened) Store = std::move(*opened);
  }
  ~PassHarness() {
    if (Store) {
      auto closed = Store->Close();
      if (!closed) ADD_FAILURE() << closed.error().Message();
    }
  }

  // Ten minutes of steady traffic up to T0 for each name, all of them present.
  void History(const std::vector<std::string>& names) {
    std::vector<sampler::Interval> ivs;
    int64_t index = 2;
    for (const std::string& name : names) {
      for (int i = 60; i > 0; --i) {
        base::Time end = T0() - seconds(10) * (i - 1);
        ivs.push_back({.Name = name,
                       .Index = index,
                       .BootID = "arranque-1",
                       .Start = end - seconds(10),
                       .End = end,
                       .Elapsed = seconds(10),
                       .RXBytes = 125'000,
                       .TXBytes = 12'500,
                       .RXValid = true,
                       .TXValid = true,
                       .RXCounter = 125'000ull * (61 - i),
                       .TXCounter = 12'500ull * (61 - i)});
      }
      ++index;
    }
    Register(names, ivs);
  }

  // Known to the store, present, and without any history.
  void Register(const std::vector<std::string>& names,
                const std::vector<sampler::Interval>& ivs = {}) {
    for (const std::string& n : names) Present.push_back(n);
    auto committed = Store->Commit(Ctx, T0(), Present, ivs);
    ASSERT_TRUE(committed) << committed.error().Message();
  }

  // One pass of a rendering role over the harness, drawn by `workers` threads.
  RenderResult Pass(int workers = 1) { return Pass(Ctx, workers); }
  RenderResult Pass(const base::ContextPtr& c, int workers = 1) {
    PresentNow.Set(Present);
    return Rendering(Env(), workers).RenderAll(c);
  }

  // The roles' Env over the harness.
  service::Env Env() { return {.Cfg = Cfg, .Deps = Deps, .Store = *Store, .Present = PresentNow}; }

  std::string Image(const std::string& base, const std::string& suffix) const {
    return Cfg.OutputDir + "/" + base + "-" + suffix + ".png";
  }

  TempDir Dir;
  config::Config Cfg;
  base::ContextPtr Ctx = base::Context::Background();
  std::shared_ptr<base::FakeClock> Clock = std::make_shared<base::FakeClock>(T0());
  std::shared_ptr<CancelOnError> Sink = std::make_shared<CancelOnError>();
  base::LoggerPtr LogPtr = std::make_shared<base::Logger>(Sink);
  base::Logger& Log = *LogPtr;
  service::Deps Deps{.Clock = Clock, .Log = LogPtr};
  std::unique_ptr<storage::Store> Store;
  std::vector<std::string> Present;
  PresentNames PresentNow;
};

TEST(RenderPass, TwoInterfacesGiveSixCompleteImages) {
  PassHarness h;
  h.History({"eth0"});
  // No history at all: still drawn, as an empty period.
  h.Register({"wlan0"});

  RenderResult r = h.Pass();

  EXPECT_EQ(r.Files, 6);
  EXPECT_FALSE(r.Err) << r.Err->Message();
  EXPECT_EQ(filesIn(h.Cfg.OutputDir),
            (std::set<std::string>{"eth0-dia.png", "eth0-mes.png", "eth0-anual.png",
                                   "wlan0-dia.png", "wlan0-mes.png", "wlan0-anual.png"}));
  for (const std::string& name : filesIn(h.Cfg.OutputDir)) {
    EXPECT_TRUE(IsCompletePNG(ReadFile(h.Cfg.OutputDir + "/" + name))) << name;
  }
  EXPECT_TRUE(h.Sink->Records().empty());
}

TEST(RenderPass, ImagesAreNamedByTheFileBase) {
  PassHarness h;
  h.History({"a/b"});

  RenderResult r = h.Pass();

  EXPECT_EQ(r.Files, 3);
  EXPECT_EQ(filesIn(h.Cfg.OutputDir),
            (std::set<std::string>{"a_x2Fb-dia.png", "a_x2Fb-mes.png", "a_x2Fb-anual.png"}));
}

TEST(RenderPass, AbsentInterfaceIsStillDrawnWhileTheStoreKeepsIt) {
  PassHarness h;
  h.History({"eth0", "eth1"});
  h.Present = {"eth0"};

  RenderResult r = h.Pass();

  EXPECT_EQ(r.Files, 6);
  EXPECT_TRUE(Exists(h.Image("eth1", "anual")));
}

// History kept under a name that is now excluded stays in the store, is not
// drawn, and its images leave the output; other files there stay.
TEST(RenderPass, ExcludedNamesAreNotDrawnAndTheirImagesGo) {
  PassHarness h;
  h.History({"eth0", "veth1a2b", "docker0"});
  ASSERT_EQ(h.Pass().Files, 9);
  WriteFile(h.Cfg.OutputDir + "/veth1a2b-notas.txt", "del administrador");
  // Images of a base that no registered interface holds are not ours to judge.
  WriteFile(h.Cfg.OutputDir + "/vethajeno-dia.png", "no es de velandra");
  auto skip = config::NamePatterns::Parse("-x", "veth*");
  ASSERT_TRUE(skip);
  h.Cfg.Exclude = *skip;

  RenderResult r = h.Pass();

  EXPECT_FALSE(r.Err) << r.Err->Message();
  EXPECT_EQ(r.Files, 6);
  EXPECT_EQ(filesIn(h.Cfg.OutputDir),
            (std::set<std::string>{"docker0-dia.png", "docker0-mes.png", "docker0-anual.png",
                                   "eth0-dia.png", "eth0-mes.png", "eth0-anual.png",
                                   "veth1a2b-notas.txt", "vethajeno-dia.png"}));
  auto removed = h.Sink->Find("retiradas las gráficas de interfaces que ya no se dibujan");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(Attrs(removed[0]),
            (std::vector<std::pair<std::string, std::string>>{{"interfaces", "1"}}));
  support::Db db(h.Cfg.DBPath());
  EXPECT_EQ(db.Int("SELECT count(*) FROM samples JOIN interfaces ON id=iface_id "
                   "WHERE name='veth1a2b'"),
            60);
  // Nothing left to remove: the next pass says nothing.
  h.Pass();
  EXPECT_EQ(h.Sink->Find("retiradas las gráficas de interfaces que ya no se dibujan").size(), 1u);
}

// An absent interface is drawn until it has been gone for the given time,
// then no longer, and its images go; its history stays.
TEST(RenderPass, InterfacesAbsentTooLongAreNotDrawn) {
  PassHarness h;
  h.History({"eth0", "veth9"});
  h.Present = {"eth0"};
  h.Cfg.AbsentFor = std::chrono::hours(2);
  h.Clock->SetWall(T0() + std::chrono::hours(2));
  EXPECT_EQ(h.Pass().Files, 6) << "seen two hours ago: still drawn";
  ASSERT_TRUE(Exists(h.Image("veth9", "dia")));

  h.Clock->SetWall(T0() + std::chrono::hours(2) + seconds(1));
  RenderResult r = h.Pass();

  EXPECT_FALSE(r.Err) << r.Err->Message();
  EXPECT_EQ(r.Files, 3);
  EXPECT_EQ(filesIn(h.Cfg.OutputDir),
            (std::set<std::string>{"eth0-dia.png", "eth0-mes.png", "eth0-anual.png"}));
  support::Db db(h.Cfg.DBPath());
  EXPECT_EQ(db.Int("SELECT count(*) FROM aggregates JOIN interfaces ON id=iface_id "
                   "WHERE name='veth9'"),
            db.Int("SELECT count(*) FROM aggregates JOIN interfaces ON id=iface_id "
                   "WHERE name='eth0'"));
}

TEST(RenderPass, OneFailedImageLeavesTheOthersWritten) {
  PassHarness h;
  h.History({"eth0", "wlan0"});
  // A directory where the image goes: the rename over it fails.
  std::string blocked = h.Image("eth0", "mes");
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);

  RenderResult r = h.Pass();

  EXPECT_EQ(r.Files, 5);
  EXPECT_EQ(r.Failed, 1);
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err->Message().find(blocked), std::string::npos) << r.Err->Message();
  auto errors = h.Sink->Find("fallo al generar gráfica");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Level, base::Level::Error);
  EXPECT_EQ(Attrs(errors[0]),
            (std::vector<std::pair<std::string, std::string>>{
                {"if", "eth0"}, {"periodo", "mes"}, {"err", base::FormatValue(*r.Err)}}));
  for (const char* suffix : {"dia", "anual"}) {
    EXPECT_TRUE(IsCompletePNG(ReadFile(h.Image("eth0", suffix)))) << suffix;
    EXPECT_TRUE(IsCompletePNG(ReadFile(h.Image("wlan0", suffix)))) << suffix;
  }
  EXPECT_TRUE(IsCompletePNG(ReadFile(h.Image("wlan0", "mes"))));
  // No temporary file is left beside the images.
  EXPECT_EQ(filesIn(h.Cfg.OutputDir).size(), 6u);
}

TEST(RenderPass, FirstOfSeveralFailuresIsReturned) {
  PassHarness h;
  h.History({"eth0", "wlan0"});
  ASSERT_EQ(::mkdir(h.Image("eth0", "anual").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(h.Image("wlan0", "dia").c_str(), 0755), 0);

  RenderResult r = h.Pass();

  EXPECT_EQ(r.Files, 4);
  EXPECT_EQ(r.Failed, 2);
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err->Message().find("eth0-anual.png"), std::string::npos) << r.Err->Message();
  auto errors = h.Sink->Find("fallo al generar gráfica");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(Attrs(errors[1])[0].second, "wlan0");
}

// An interface whose file base cannot be one the store made: each of its
// images fails as it is drawn, before anything is written for it.
void breakFileBase(PassHarness& h, const std::string& name) {
  testing::Db(h.Cfg.DBPath())
      .Exec("UPDATE interfaces SET file_base = 'fuera/" + name + "' WHERE name = '" + name + "';");
}

TEST(RenderPass, CancelledMidPassStopsBeforeTheNextImage) {
  PassHarness h;
  h.History({"eth0", "eth1", "wlan0"});
  for (const char* base : {"eth0", "eth1", "wlan0"}) {
    for (const char* suffix : {"dia", "mes", "anual"}) WriteFile(h.Image(base, suffix), "viejo");
  }
  breakFileBase(h, "eth1");
  // The fourth image fails; its ERROR record stands for a stop arriving meanwhile.
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Sink->Ctx = h.Ctx;

  RenderResult r = h.Pass();

  // The images drawn before the stop are put in place; none after it is drawn.
  EXPECT_EQ(r.Files, 3);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Is(base::kErrCanceled)) << r.Err->Message();
  EXPECT_EQ(h.Sink->Find("fallo al generar gráfica").size(), 1u);
  for (const char* suffix : {"dia", "mes", "anual"}) {
    EXPECT_TRUE(IsCompletePNG(ReadFile(h.Image("eth0", suffix)))) << suffix;
    EXPECT_EQ(ReadFile(h.Image("eth1", suffix)), "viejo") << suffix;
    EXPECT_EQ(ReadFile(h.Image("wlan0", suffix)), "viejo") << suffix;
  }
  EXPECT_EQ(filesIn(h.Cfg.OutputDir).size(), 9u);  // no temporary left over
}

TEST(RenderPass, CancelledBeforehandWritesNothing) {
  PassHarness h;
  h.History({"eth0"});
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Ctx->Cancel();

  RenderResult r = h.Pass();

  EXPECT_EQ(r.Files, 0);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Is(base::kErrCanceled)) << r.Err->Message();
  EXPECT_TRUE(filesIn(h.Cfg.OutputDir).empty());
}

TEST(RenderPass, FailedSnapshotDrawsNothing) {
  PassHarness h;
  h.History({"eth0"});
  testing::Db(h.Cfg.DBPath()).Exec("DROP TABLE aggregates;");

  RenderResult r = h.Pass();

  EXPECT_EQ(r.Files, 0);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Message().starts_with("leyendo instantánea: ")) << r.Err->Message();
  EXPECT_TRUE(filesIn(h.Cfg.OutputDir).empty());
  EXPECT_TRUE(h.Sink->Find("fallo al generar gráfica").empty());
}

TEST(RenderPass, EmptyStoreIsAnEmptyPass) {
  PassHarness h;
  RenderResult r = h.Pass();
  EXPECT_EQ(r.Files, 0);
  EXPECT_FALSE(r.Err);
}

std::vector<std::string> names(const std::string& stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(10 + i));
  return out;
}

std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : filesIn(dir)) out[name] = ReadFile(dir + "/" + name);
  return out;
}

// Each image of a directory, decoded: the deflate stream of the same pixels
// may differ from one encoding to the next (igzip's vector code does not
// promise one match choice), the picture may not.
std::map<std::string, std::vector<uint8_t>> pictures(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& [name, bytes] : contents(dir)) {
    support::Decoded d = support::DecodePNG(bytes);
    EXPECT_EQ(d.Error, "") << name;
    EXPECT_EQ(d.Width, 1200u) << name;
    EXPECT_EQ(d.Height, 450u) << name;
    out[name] = std::move(d.RGBA);
  }
  return out;
}

// With the service's figures, a pass also leaves a page of its graphs in the
// output directory, for a web server that publishes it: relative links, the
// figures as of the pass, nothing live, written as the images are.
TEST(RenderPass, WithFiguresAPageOfTheGraphsIsWrittenBesideThem) {
  PassHarness h;
  h.History({"eth0", "a/b"});
  LiveFigures live(base::LocateZone("UTC"), seconds(10), T0());
  ASSERT_TRUE(live.Seed(h.Cfg.DBPath(), T0()));
  h.PresentNow.Set(h.Present);
  service::Env env = h.Env();
  env.Figures = &live;
  RenderResult r = Rendering(env, 1).RenderAll(h.Ctx);
  ASSERT_FALSE(r.Err) << r.Err->Message();
  EXPECT_EQ(r.Files, 6);

  const std::string page = support::ReadFile(h.Cfg.OutputDir + "/index.html");
  for (const char* link :
       {"href=\"eth0-dia.png\"", "src=\"eth0-anual.png\"", "href=\"a_x2Fb-mes.png\""}) {
    EXPECT_NE(page.find(link), std::string::npos) << link;
  }
  EXPECT_NE(page.find("<section data-base=\"a_x2Fb\">"), std::string::npos);
  EXPECT_NE(page.find("<dd class=\"hoy\">"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"300\">\n"), std::string::npos);
  std::set<std::string> files = filesIn(h.Cfg.OutputDir);
  EXPECT_EQ(files.size(), 7u);
  for (const std::string& f : files) EXPECT_FALSE(f.starts_with(".")) << f;

  auto figures = live.Board().Get();
  EXPECT_EQ(figures->LastPass, T0());
  ASSERT_NE(figures->ByFileBase("a_x2Fb"), nullptr);
  EXPECT_EQ(figures->ByFileBase("a_x2Fb")->Name, "a/b");
}

TEST(ParallelPass, DrawsTheSamePicturesAsOneThread) {
  PassHarness h;
  h.History(names("eth", 6));
  h.Register({"vacia"});
  h.History({"ausente"});
  h.Present.pop_back();  // known with history, but gone now
  RenderResult serial = h.Pass(1);
  ASSERT_FALSE(serial.Err) << serial.Err->Message();
  const std::map<std::string, std::vector<uint8_t>> want = pictures(h.Cfg.OutputDir);
  ASSERT_EQ(want.size(), 24u);

  for (int workers : {2, 5, 16}) {
    std::filesystem::remove_all(h.Cfg.OutputDir);
    ASSERT_EQ(::mkdir(h.Cfg.OutputDir.c_str(), 0755), 0);
    RenderResult parallel = h.Pass(workers);
    EXPECT_EQ(parallel.Files, serial.Files) << workers;
    EXPECT_FALSE(parallel.Err) << workers;
    EXPECT_TRUE(pictures(h.Cfg.OutputDir) == want) << workers << " threads drew other pixels";
  }
}

TEST(ParallelPass, OneFailedImageAmongManyIsOneRecordAndStopsNoOther) {
  PassHarness h;
  h.History(names("eth", 8));
  const std::string blocked = h.Image("eth14", "dia");
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);

  RenderResult r = h.Pass(4);

  EXPECT_EQ(r.Files, 23);
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err->Message().find(blocked), std::string::npos) << r.Err->Message();
  auto errors = h.Sink->Find("fallo al generar gráfica");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Attrs(errors[0]),
            (std::vector<std::pair<std::string, std::string>>{
                {"if", "eth14"}, {"periodo", "dia"}, {"err", base::FormatValue(*r.Err)}}));
  int complete = 0;
  for (const auto& [name, bytes] : contents(h.Cfg.OutputDir)) complete += IsCompletePNG(bytes);
  EXPECT_EQ(complete, 23);
  EXPECT_EQ(filesIn(h.Cfg.OutputDir).size(), 24u);  // no temporary left over
}

// Whichever thread meets a failure first, the pass reports the earliest image's.
TEST(ParallelPass, FirstErrorIsTheEarliestImageInThePassOrder) {
  PassHarness h;
  h.History(names("eth", 8));
  // The earliest failing image is near the start, the others spread after it.
  const std::vector<std::string> blocked{h.Image("eth11", "anual"), h.Image("eth12", "dia"),
                                         h.Image("eth15", "mes"), h.Image("eth17", "anual")};
  for (const std::string& path : blocked) ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);

  for (int round = 0; round < 5; ++round) {
    h.Sink->Clear();
    RenderResult r = h.Pass(4);
    EXPECT_EQ(r.Files, 20);
    EXPECT_EQ(r.Failed, 4);
    ASSERT_TRUE(r.Err);
    EXPECT_NE(r.Err->Message().find(blocked[0]), std::string::npos) << r.Err->Message();
    EXPECT_EQ(h.Sink->Find("fallo al generar gráfica").size(), blocked.size());
  }
}

// Every image fails here (the output directory is gone), so each image that
// was started leaves one ERROR record; the first of them cancels the pass.
// Only the images already being drawn by the other threads may follow it.
TEST(ParallelPass, CancelledPassStartsNoNewImage) {
  PassHarness h;
  h.History(names("eth", 20));
  h.Cfg.OutputDir = h.Dir.File("no-existe");
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Sink->Ctx = h.Ctx;
  constexpr int kWorkers = 4;

  RenderResult r = h.Pass(kWorkers);

  EXPECT_EQ(r.Files, 0);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Is(base::kErrCanceled)) << r.Err->Message();
  size_t started = h.Sink->Find("fallo al generar gráfica").size();
  EXPECT_GE(started, 1u);
  EXPECT_LE(started, static_cast<size_t>(kWorkers));
}

TEST(ParallelPass, CancelledPassLeavesOldImagesAndNoTemporary) {
  PassHarness h;
  const std::vector<std::string> names = service::names("eth", 12);
  h.History(names);
  for (const std::string& name : names) {
    for (const char* suffix : {"dia", "mes", "anual"}) WriteFile(h.Image(name, suffix), "viejo");
  }
  breakFileBase(h, "eth11");
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Sink->Ctx = h.Ctx;

  RenderResult r = h.Pass(3);

  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Is(base::kErrCanceled)) << r.Err->Message();
  int redrawn = 0;
  for (const auto& [name, bytes] : contents(h.Cfg.OutputDir)) {
    if (bytes == "viejo") continue;
    EXPECT_TRUE(IsCompletePNG(bytes)) << name;
    ++redrawn;
  }
  EXPECT_EQ(redrawn, r.Files);
  EXPECT_LT(r.Files, 33);
  for (const char* suffix : {"dia", "mes", "anual"}) {
    EXPECT_EQ(ReadFile(h.Image("eth11", suffix)), "viejo") << suffix;
  }
  EXPECT_EQ(filesIn(h.Cfg.OutputDir).size(), 36u);  // no temporary left over
}

// More images than one group holds: every group is put in place, and a
// failure in any of them is that image's alone.
TEST(ParallelPass, PassOfSeveralGroupsWritesEveryImageAndRecordsEachFailure) {
  PassHarness h;
  const std::vector<std::string> names = service::names("eth", 25);
  ASSERT_GT(names.size() * 3, outdir::kImageGroup);
  h.History(names);
  const std::vector<std::string> blocked{h.Image("eth12", "mes"), h.Image("eth33", "anual")};
  for (const std::string& path : blocked) ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);

  RenderResult r = h.Pass(3);

  EXPECT_EQ(r.Files, 73);
  ASSERT_TRUE(r.Err);
  EXPECT_NE(r.Err->Message().find(blocked[0]), std::string::npos) << r.Err->Message();
  auto errors = h.Sink->Find("fallo al generar gráfica");
  ASSERT_EQ(errors.size(), 2u);
  int complete = 0;
  for (const auto& [name, bytes] : contents(h.Cfg.OutputDir)) complete += IsCompletePNG(bytes);
  EXPECT_EQ(complete, 73);
  EXPECT_EQ(filesIn(h.Cfg.OutputDir).size(), 75u);  // no temporary left over
}

TEST(ParallelPass, CancelledBeforehandWritesNothing) {
  PassHarness h;
  h.History(names("eth", 4));
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Ctx->Cancel();

  RenderResult r = h.Pass(4);

  EXPECT_EQ(r.Files, 0);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.Err->Is(base::kErrCanceled)) << r.Err->Message();
  EXPECT_TRUE(filesIn(h.Cfg.OutputDir).empty());
}

TEST(RenderInputFor, CarriesTheInterfaceTheViewAndThePass) {
  storage::IfaceData iface;
  iface.Name = "eth0";
  iface.FileBase = "eth0";
  iface.Present = false;
  iface.LastSeen = T0() - std::chrono::hours(3);
  traffic::Bucket b;
  b.Start = T0() - std::chrono::minutes(1);
  b.RXBytes = 7;
  iface.Series = {{60, {b}}, {21600, {}}};
  iface.LastRX = traffic::Last{T0() - seconds(4), 1e6};
  const base::TimeZone* zone = base::LocateZone("UTC");

  for (const traffic::View& view : traffic::Views()) {
    graph::RenderInput in = RenderInputFor(iface, view, T0(), zone, seconds(35));
    EXPECT_EQ(in.Name, "eth0");
    EXPECT_FALSE(in.Present);
    EXPECT_EQ(in.LastSeen, iface.LastSeen);
    EXPECT_EQ(in.View, view);
    EXPECT_EQ(in.Now, T0());
    EXPECT_EQ(in.Loc, zone);
    // The monthly level is missing from the snapshot: an empty period.
    EXPECT_EQ(in.Buckets,
              view.Level == 60 ? std::vector<traffic::Bucket>{b} : std::vector<traffic::Bucket>{})
        << view.Suffix;
    EXPECT_EQ(in.LastRX, iface.LastRX);
    EXPECT_FALSE(in.LastTX);
    EXPECT_EQ(in.StaleAfter, seconds(35));
    EXPECT_EQ(in.Width, 0);
    EXPECT_EQ(in.Height, 0);
  }
}

TEST(RenderWorkers, FollowTheUsableCPUsUpToTheCap) {
  EXPECT_GE(RenderWorkers(), 1);
  EXPECT_LE(RenderWorkers(), kMaxRenderWorkers);
  int seen = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) == 0) seen = RenderWorkers();
  }).join();
  EXPECT_EQ(seen, 1);
}

TEST(LastRenderPass, DrawsEverythingThoughTheRunIsOver) {
  PassHarness h;
  h.History({"eth0", "wlan0"});
  // The root context is cancelled by the time of the last pass.
  h.Ctx = base::Context::WithCancel(base::Context::Background());
  h.Ctx->Cancel();
  service::Env env = h.Env();
  RenderSchedule(env, [&](const base::ContextPtr& ctx) { return h.Pass(ctx); }).Last();

  EXPECT_EQ(filesIn(h.Cfg.OutputDir).size(), 6u);
  EXPECT_EQ(h.Sink->Find("deteniendo: último renderizado").size(), 1u);
  EXPECT_TRUE(h.Sink->Find("último renderizado incompleto").empty());
}

TEST(LastRenderPass, CutByItsLimitLeavesTheOldImages) {
  PassHarness h;
  h.History({"eth0"});
  for (const char* suffix : {"dia", "mes", "anual"}) WriteFile(h.Image("eth0", suffix), "viejo");
  // A pass that gets going only once its limit has passed.
  service::Env env = h.Env();
  RenderSchedule schedule(env, [&](const base::ContextPtr& ctx) {
    ctx->Wait();
    return h.Pass(ctx);
  });

  schedule.Last(std::chrono::milliseconds(20));

  auto warns = h.Sink->Find("último renderizado incompleto");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].Level, base::Level::Warn);
  ASSERT_EQ(warns[0].Attrs.size(), 1u);
  const auto* err = std::get_if<base::Error>(&warns[0].Attrs[0].Value);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->Is(base::kErrDeadlineExceeded)) << err->Message();
  for (const char* suffix : {"dia", "mes", "anual"}) {
    EXPECT_EQ(ReadFile(h.Image("eth0", suffix)), "viejo") << suffix;
  }
}

TEST(RenderPass, StalenessLimitIsThreeSamplesAndFiveSeconds) {
  struct Case {
    base::Duration Sample;
    base::Duration Limit;
  };
  for (Case c : {Case{seconds(10), seconds(35)}, Case{seconds(1), seconds(8)},
                 Case{std::chrono::milliseconds(500), std::chrono::milliseconds(6500)}}) {
    EXPECT_EQ(StaleAfter(c.Sample), c.Limit) << c.Sample.count();
  }
}

}  // namespace
}  // namespace velandra::service

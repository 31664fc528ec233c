#include "fakes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velandra::service::testing {

base::Result<std::vector<collector::Counter>> FakeReader::Read() {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail(*fail_);
  return counters_;
}

void FakeReader::Set(std::vector<collector::Counter> counters) {
  std::lock_guard lock(mu_);
  counters_ = std::move(counters);
}

void FakeReader::Fail(std::optional<base::Error> err) {
  std::lock_guard lock(mu_);
  fail_ = std::move(err);
}

void FakeReader::Traffic(uint64_t rx, uint64_t tx) {
  std::lock_guard lock(mu_);
  for (collector::Counter& c : counters_) {
    c.RX += rx;
    c.TX += tx;
  }
}

collector::Counter Iface(std::string name, int64_t index, uint64_t rx, uint64_t tx) {
  return {.Name = std::move(name),
          .Index = index,
          .Gen = 0,
          .RX = rx,
          .TX = tx,
          .RXOK = true,
          .TXOK = true};
}

void Db::Break() {
  for (const char* table : {"interfaces", "samples", "aggregates"}) {
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
      std::ostringstream sql;
      sql << "CREATE TRIGGER IF NOT EXISTS test_break_" << table << "_" << op << " BEFORE " << op
          << " ON " << table << " BEGIN SELECT RAISE(ABORT, 'escritura rota por la prueba'); END;";
      Exec(sql.str());
    }
  }
}

void Db::Heal() {
  for (const char* table : {"interfaces", "samples", "aggregates"}) {
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
      Exec(std::string("DROP TRIGGER IF EXISTS test_break_") + table + "_" + op + ";");
    }
  }
}

void Db::AddStale(const std::string& name, const std::string& fileBase) {
  Exec("INSERT INTO interfaces(name, file_base, first_seen, last_seen) VALUES('" + name + "', '" +
       fileBase + "', 0, 0);");
}

ClockDriver::ClockDriver(base::FakeClock& clock, base::Duration step, size_t sleepers)
    : thread_([this, &clock, step, sleepers] {
        while (clock.AwaitWaiters(sleepers, *stop_)) clock.Advance(step);
      }) {}

ClockDriver::~ClockDriver() { stop_->Cancel(); }

base::Time T0() { return base::FromUnixSeconds(1'767'225'600); }  // 2026-01-01T00:00:00Z

Harness::Harness(base::Duration sample) {
  Cfg.OutputDir = Dir.File("salida");
  Cfg.StateDir = Dir.File("estado");
  Cfg.RenderInterval = std::chrono::minutes(5);
  Cfg.SampleInterval = sample;
}

Harness::~Harness() { Close(); }

Deps Harness::Deps() const {
  return {.Reader = Reader, .Clock = Clock, .BootID = "arranque-1", .Loc = nullptr, .Log = Log};
}

void Harness::Open() {
  auto opened = Service::Open(Ctx, Cfg, Deps());
  ASSERT_TRUE(opened) << opened.error().Message();
  Svc = std::move(*opened);
}

void Harness::Close() {
  if (!Svc) return;
  auto closed = Svc->Close();
  EXPECT_TRUE(closed) << closed.error().Message();
  Svc.reset();
}

std::vector<std::string> Harness::Messages() const {
  std::vector<std::string> out;
  for (const base::Record& r : Sink->Records()) out.push_back(r.Message);
  return out;
}

EnvHarness::EnvHarness() {
  Cfg.OutputDir = Dir.File("salida");
  Cfg.StateDir = Dir.File("estado");
  Cfg.RenderInterval = std::chrono::hours(1);
  Cfg.SampleInterval = std::chrono::seconds(10);
  ::mkdir(Cfg.OutputDir.c_str(), 0755);
  ::mkdir(Cfg.StateDir.c_str(), 0700);
  auto opened = storage::Store::Open(Ctx, Cfg.DBPath());
  if (!opened) ADD_FAILURE() << opened.error().Message();
  if (opened) Store = std::move(*opened);
}

EnvHarness::~EnvHarness() {
  env_.reset();
  if (Store) (void)Store->Close();
}

const service::Env& EnvHarness::Env() {
  if (!env_) {
    env_ = std::make_unique<service::Env>(
        service::Env{.Cfg = Cfg, .Deps = D, .Store = *Store, .Present = Present});
  }
  return *env_;
}

}  // namespace velandra::service::testing

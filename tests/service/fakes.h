// What the service tests drive: a scripted counter reader, a database side door to break and
// inspect the real store, a service opened on all of it with a fake clock and a logger that
// keeps records, and the roles' one Env on a real store without a service around it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/logger.h"
#include "collector/reader.h"
#include "config/config.h"
#include "service/service.h"
#include "support/files.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace velandra::service::testing {

// Hands out whatever the test set last; fails while an error is set.
class FakeReader : public collector::Reader {
 public:
  std::string Name() const override { return "fake"; }
  base::Result<std::vector<collector::Counter>> Read() override;

  void Set(std::vector<collector::Counter> counters);
  void Fail(std::optional<base::Error> err);
  // Adds `rx` and `tx` bytes to every counter, as traffic would.
  void Traffic(uint64_t rx, uint64_t tx);

 private:
  std::mutex mu_;
  std::vector<collector::Counter> counters_;
  std::optional<base::Error> fail_;
};

collector::Counter Iface(std::string name, int64_t index, uint64_t rx = 0, uint64_t tx = 0);

// A second connection on the store's database file, with ways to break it.
class Db : public support::Db {
 public:
  explicit Db(const std::string& path) : support::Db(path, /*create=*/false) {}
  // Makes every write of a commit fail until Heal.
  void Break();
  void Heal();
  // Registers an interface with no history, which the next retention pass drops.
  void AddStale(const std::string& name, const std::string& fileBase);
};

// Moves a fake clock on by `step` each time `sleepers` loops have gone back to
// sleep on it, until destroyed: the loops then run tick after tick, one tick
// per move, without real sleeps.
class ClockDriver {
 public:
  ClockDriver(base::FakeClock& clock, base::Duration step, size_t sleepers = 1);
  ~ClockDriver();
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

 private:
  base::ContextPtr stop_ = base::Context::WithCancel(nullptr);
  std::jthread thread_;
};

base::Time T0();

// A service opened on a temporary directory with a fake reader and clock.
struct Harness {
  explicit Harness(base::Duration sample = std::chrono::seconds(10));
  ~Harness();

  config::Config Cfg;
  support::TempDir Dir;
  std::shared_ptr<FakeReader> Reader = std::make_shared<FakeReader>();
  std::shared_ptr<base::FakeClock> Clock = std::make_shared<base::FakeClock>(T0());
  std::shared_ptr<base::MemorySink> Sink = std::make_shared<base::MemorySink>();
  base::LoggerPtr Log = std::make_shared<base::Logger>(Sink);
  base::ContextPtr Ctx = base::Context::Background();
  std::unique_ptr<Service> Svc;

  service::Deps Deps() const;
  // Opens the service; fails the test when it cannot.
  void Open();
  void Close();
  // The messages of every record, in order.
  std::vector<std::string> Messages() const;
};

// The Env that the roles share, on a real store in a temporary directory and a
// fake clock, with no service around it: for what runs beside the roles (the
// workers, the rendering schedule). The output directory exists. The Env holds
// Cfg and D by reference: a test may change them before it starts what reads them.
struct EnvHarness {
  EnvHarness();
  ~EnvHarness();
  EnvHarness(const EnvHarness&) = delete;
  EnvHarness& operator=(const EnvHarness&) = delete;

  // Made on the first call; the same one after.
  const service::Env& Env();

  support::TempDir Dir;
  config::Config Cfg;
  std::shared_ptr<base::FakeClock> Clock = std::make_shared<base::FakeClock>(T0());
  std::shared_ptr<base::MemorySink> Sink = std::make_shared<base::MemorySink>();
  base::LoggerPtr Log = std::make_shared<base::Logger>(Sink, base::Level::Debug);
  service::Deps D{.Reader = std::make_shared<FakeReader>(),
                  .Clock = Clock,
                  .BootID = "arranque-1",
                  .Loc = nullptr,
                  .Log = Log};
  base::ContextPtr Ctx = base::Context::Background();
  std::unique_ptr<storage::Store> Store;
  PresentNames Present;

 private:
  std::unique_ptr<service::Env> env_;
};

}  // namespace velandra::service::testing

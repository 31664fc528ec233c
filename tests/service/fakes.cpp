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
  if (fail_) return base::fail(*fail_);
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

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velandra-service-XXXXXX");
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; open them up to remove them.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

Db::Db(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "sqlite3_open " << path << ": " << sqlite3_errmsg(db_);
  }
  sqlite3_busy_timeout(db_, 10000);
}

Db::~Db() { sqlite3_close(db_); }

void Db::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (err ? err : "?");
  }
  sqlite3_free(err);
}

int64_t Db::Int(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  int64_t value = -1;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return value;
  }
  if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return value;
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

void Db::AddStale(const std::string& name, const std::string& file_base) {
  Exec("INSERT INTO interfaces(name, file_base, first_seen, last_seen) VALUES('" + name + "', '" +
       file_base + "', 0, 0);");
}

ClockDriver::ClockDriver(base::FakeClock& clock, base::Duration step, size_t sleepers)
    : thread_([this, &clock, step, sleepers] {
        while (clock.AwaitWaiters(sleepers, *stop_)) clock.Advance(step);
      }) {}

ClockDriver::~ClockDriver() { stop_->cancel(); }

base::Time T0() { return base::from_unix_seconds(1'767'225'600); }  // 2026-01-01T00:00:00Z

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) ADD_FAILURE() << "writing " << path;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Harness::Harness(base::Duration sample) {
  cfg.OutputDir = dir.sub("salida");
  cfg.StateDir = dir.sub("estado");
  cfg.RenderInterval = std::chrono::minutes(5);
  cfg.SampleInterval = sample;
}

Harness::~Harness() { Close(); }

Deps Harness::deps() const {
  return {.Reader = reader, .Clock = clock, .BootID = "arranque-1", .Loc = nullptr, .Log = log};
}

void Harness::Open() {
  auto opened = Service::Open(ctx, cfg, deps());
  ASSERT_TRUE(opened) << opened.error().message();
  svc = std::move(*opened);
}

void Harness::Close() {
  if (!svc) return;
  auto closed = svc->Close();
  EXPECT_TRUE(closed) << closed.error().message();
  svc.reset();
}

std::vector<std::string> Harness::Messages() const {
  std::vector<std::string> out;
  for (const base::Record& r : sink->records()) out.push_back(r.message);
  return out;
}

}  // namespace velandra::service::testing

namespace velandra::service::testing {

std::vector<std::pair<std::string, std::string>> Attrs(const base::Record& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const base::Attr& a : record.attrs) out.emplace_back(a.key, base::format_value(a.value));
  return out;
}

}  // namespace velandra::service::testing

#include "fault_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/png.h"

namespace velandra::e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads what is ready on `fd` into `sink`; false once the pipe is closed.
bool drain(int fd, std::string& sink) {
  char buf[4096];
  ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) sink.append(buf, static_cast<size_t>(got));
  return got > 0 || (got < 0 && errno == EINTR);
}

}  // namespace

std::vector<std::string> FastArgs(const Dirs& d) {
  return {"-o", d.Out, "-state", d.State, "-i", "1s", "-t", "2s"};
}

namespace {

bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string Sql(const std::string& db, const std::string& sql) {
  // Opening would create a missing database, and the service must find none.
  if (!isFile(db)) {
    ADD_FAILURE() << "no database at " << db;
    return "";
  }
  support::Db conn(db, /*create=*/false, kBusyMs);
  return support::Joined(conn.Query(sql));
}

std::optional<std::string> TrySql(const std::string& db, const std::string& sql) {
  std::optional<support::Rows> rows = support::TryQuery(db, sql, kBusyMs);
  if (!rows) return std::nullopt;
  return support::Joined(*rows);
}

std::string QuickCheck(const std::string& db) { return Sql(db, "PRAGMA quick_check;"); }

int64_t SampleCount(const std::string& db) {
  std::optional<std::string> n = TrySql(db, "SELECT count(*) FROM samples;");
  return n && !n->empty() ? std::stoll(*n) : -1;
}

int64_t OverlappingSamples(const std::string& db) {
  std::string n = Sql(db,
                      "SELECT count(*) FROM samples a JOIN samples b"
                      " ON a.iface_id = b.iface_id AND a.end_ns < b.end_ns"
                      " AND b.start_ns < a.end_ns;");
  return n.empty() ? -1 : std::stoll(n);
}

int64_t UnbalancedAggregates(const std::string& db) {
  // Bytes are spread over the buckets of each level without rounding, and a
  // sample without a positive wall span contributes nothing.
  std::string n = Sql(db, R"sql(
WITH s AS (
  SELECT iface_id,
         total(CASE WHEN rx_valid THEN rx_bytes END) AS rx,
         total(CASE WHEN tx_valid THEN tx_bytes END) AS tx
  FROM samples WHERE start_ns < end_ns GROUP BY iface_id),
l(level) AS (VALUES (60), (1800), (21600)),
a AS (
  SELECT iface_id, level, total(rx_bytes) AS rx, total(tx_bytes) AS tx
  FROM aggregates GROUP BY iface_id, level)
SELECT count(*) FROM s CROSS JOIN l
  LEFT JOIN a ON a.iface_id = s.iface_id AND a.level = l.level
WHERE abs(s.rx - coalesce(a.rx, 0)) > 1 + s.rx * 1e-9
   OR abs(s.tx - coalesce(a.tx, 0)) > 1 + s.tx * 1e-9;
)sql");
  return n.empty() ? -1 : std::stoll(n);
}

WriteLockHolder::WriteLockHolder(const std::string& db)
    : conn_(std::make_unique<support::Db>(db, /*create=*/false, kBusyMs)) {
  // It may itself have to wait for a commit of the service in progress.
  held_ = conn_->Ok() && conn_->TryExec("BEGIN IMMEDIATE;").empty();
}

WriteLockHolder::~WriteLockHolder() = default;

bool WriteLockHolder::Release() {
  if (!conn_) return false;
  bool rolledBack = held_ && conn_->TryExec("ROLLBACK;").empty();
  conn_.reset();
  return rolledBack;
}

ImageReader::ImageReader(std::string dir) : dir_(std::move(dir)) {
  thread_ = std::jthread([this] { poll(); });
}

ImageReader::~ImageReader() { Stop(); }

void ImageReader::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ImageReader::Problems() const {
  std::lock_guard lock(mu_);
  return problems_;
}

void ImageReader::poll() {
  // Bounded even if nobody stops it.
  auto end = SteadyClock::now() + 10min;
  while (!stop_ && SteadyClock::now() < end) {
    for (const std::string& name : support::Images(dir_)) {
      int fd = ::open((dir_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;  // replaced or removed since the listing
      std::string bytes;
      while (drain(fd, bytes)) {
      }
      ::close(fd);
      std::string problem = support::PNGProblem(bytes);
      if (problem.empty()) {
        ++decoded_;
      } else {
        std::lock_guard lock(mu_);
        problems_.push_back(name + ": " + problem);
      }
    }
    std::this_thread::sleep_for(10ms);
  }
}

Tmpfs::Tmpfs(std::string path, uint64_t size) : path_(std::move(path)) {
  std::string options = "size=" + std::to_string(size) + ",mode=0700";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::strerror(errno);
  }
}

Tmpfs::~Tmpfs() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

uint64_t FillUp(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::vector<char> zeros(4096, 0);
  uint64_t total = 0;
  // Bounded: the file system under test is a few MiB.
  for (int i = 0; i < 1 << 20; ++i) {
    ssize_t n = ::write(fd, zeros.data(), zeros.size());
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
  }
  // Then the last bytes, down to a single one.
  for (int i = 0; i < 4096; ++i) {
    if (::write(fd, zeros.data(), 1) != 1) break;
    ++total;
  }
  ::close(fd);
  return total;
}

}  // namespace velandra::e2e

#include "fault_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <spng.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace velandra::e2e::fault {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The test's environment with `extra` replacing entries of the same name;
// ASAN_OPTIONS is merged rather than replaced.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : extra) {
    std::string name = entry.substr(0, entry.find('='));
    if (name == "ASAN_OPTIONS" && vars.contains(name)) {
      vars[name] += ":" + entry.substr(name.size() + 1);
    } else {
      vars[name] = entry;
    }
  }
  std::vector<std::string> out;
  for (auto& [name, entry] : vars) out.push_back(entry);
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(int errFd, const std::optional<User>& user, char** argv, char** envp) {
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) ::signal(sig, SIG_DFL);
  if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
               ::setresuid(user->uid, user->uid, user->uid) != 0)) {
    ::_exit(126);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

// Reads what is ready on `fd` into `sink`; false once the pipe is closed.
bool Drain(int fd, std::string& sink) {
  char buf[4096];
  ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) sink.append(buf, static_cast<size_t>(got));
  return got > 0 || (got < 0 && errno == EINTR);
}

// Waits for `pid` until `end`, then kills it; the status when it ended by itself.
std::optional<int> Reap(pid_t pid, SteadyClock::time_point end) {
  int status = 0;
  // Its pipes may close a moment before it has fully exited.
  end = std::max(end, SteadyClock::now() + 2s);
  while (SteadyClock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> FastArgs(const Dirs& d) {
  return {"-o", d.out, "-state", d.state, "-i", "1s", "-t", "2s"};
}

std::optional<User> Nobody() {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return User{pw->pw_uid, pw->pw_gid};
}

Service::Service(const Launch& launch) : errPath_(launch.errPath) {
  std::vector<std::string> args{VELANDRA_BINARY};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env = Environment(launch.env);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int errFd = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (errFd < 0) {
    ADD_FAILURE() << "open " << errPath_ << ": " << std::strerror(errno);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) ExecChild(errFd, launch.user, argv.data(), envp.data());
  ::close(errFd);
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

Service::~Service() {
  if (running()) kill();
}

std::string Service::log() const { return ReadFile(errPath_); }

bool Service::running() {
  if (pid_ <= 0 || reaped_) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool Service::awaitLog(std::string_view text, std::chrono::milliseconds limit, size_t times) {
  return await([&] { return Count(log(), text) >= times; }, limit);
}

void Service::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

void Service::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  if (::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
}

std::optional<int> Service::exitStatus(std::chrono::milliseconds limit) {
  await([] { return false; }, limit);
  if (running() || !WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

size_t Count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::vector<std::string> LinesWith(std::string_view text, std::string_view needle) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  CommandResult result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> copy = argv;
  std::vector<char*> args = Pointers(copy);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  auto end = SteadyClock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  while (rc == 0 && (fds[0].fd >= 0 || fds[1].fd >= 0) && SteadyClock::now() < end) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !Drain(fds[i].fd, *sinks[i])) fds[i].fd = -1;
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  if (rc != 0) return result;
  std::optional<int> status = Reap(pid, end);
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  return result;
}

bool HaveCommand(const std::string& name) {
  return RunCommand({"sh", "-c", "command -v " + name}).status == 0;
}

namespace {

CommandResult Shell(const std::string& db, const std::string& sql) {
  CommandResult r = RunCommand({"sqlite3", "-batch", "-bail", "-cmd", ".timeout 20000", db, sql});
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string Sql(const std::string& db, const std::string& sql) {
  // The shell would create a missing database, and the service must find none.
  if (!IsFile(db)) {
    ADD_FAILURE() << "no database at " << db;
    return "";
  }
  CommandResult r = Shell(db, sql);
  EXPECT_EQ(r.status, 0) << "sqlite3 " << db << " \"" << sql << "\": " << r.err;
  return r.out;
}

std::optional<std::string> TrySql(const std::string& db, const std::string& sql) {
  if (!IsFile(db)) return std::nullopt;
  CommandResult r = Shell(db, sql);
  if (r.status != 0) return std::nullopt;
  return r.out;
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

WriteLockHolder::WriteLockHolder(const std::string& db) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<std::string> args{"sqlite3", "-batch", db};
  std::vector<char*> argv = Pointers(args);
  int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // The shell may itself have to wait for a commit of the service in progress.
  std::string script = ".timeout 20000\nBEGIN IMMEDIATE;\nSELECT 'cerrojo-tomado';\n";
  if (::write(in_, script.data(), script.size()) == static_cast<ssize_t>(script.size())) {
    held_ = readUntil("cerrojo-tomado", 30s);
  }
}

bool WriteLockHolder::readUntil(std::string_view marker, std::chrono::milliseconds limit) {
  auto end = SteadyClock::now() + limit;
  while (got_.find(marker) == std::string::npos && SteadyClock::now() < end) {
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0 && !Drain(out_, got_)) return false;
  }
  return got_.find(marker) != std::string::npos;
}

bool WriteLockHolder::release() {
  if (pid_ <= 0) return false;
  std::string script = "ROLLBACK;\n.quit\n";
  bool wrote = ::write(in_, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  ::close(in_);
  in_ = -1;
  readUntil("\xff", 10s);  // to the end of its output, bounded
  std::optional<int> status = Reap(pid_, SteadyClock::now() + 10s);
  pid_ = -1;
  return wrote && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

WriteLockHolder::~WriteLockHolder() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

std::string PngProblem(const std::string& bytes) {
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  if (!bytes.ends_with(iend)) return "no termina en IEND (" + std::to_string(bytes.size()) + " B)";
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return "spng_ctx_new";
  std::string problem;
  spng_ihdr ihdr{};
  size_t size = 0;
  int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  if (rc == 0) rc = spng_get_ihdr(ctx, &ihdr);
  if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (rc == 0) {
    std::vector<unsigned char> pixels(size);
    rc = spng_decode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_RGBA8, 0);
  }
  if (rc != 0) {
    problem = std::string("spng: ") + spng_strerror(rc);
  } else if (ihdr.width != 1200 || ihdr.height != 450) {
    problem = "tamaño " + std::to_string(ihdr.width) + "x" + std::to_string(ihdr.height);
  }
  spng_ctx_free(ctx);
  return problem;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

namespace {

std::vector<std::string> Names(const std::string& dir, bool temporary) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename();
    if (!name.ends_with(".png")) continue;
    bool isTemp = name.starts_with(".velandra-tmp-");
    if (temporary ? isTemp : !name.starts_with(".")) out.push_back(name);
  }
  return out;
}

}  // namespace

std::vector<std::string> Images(const std::string& dir) { return Names(dir, false); }
std::vector<std::string> TempImages(const std::string& dir) { return Names(dir, true); }

ImageReader::ImageReader(std::string dir) : dir_(std::move(dir)) {
  thread_ = std::jthread([this] { poll(); });
}

ImageReader::~ImageReader() { stop(); }

void ImageReader::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ImageReader::problems() const {
  std::lock_guard lock(mu_);
  return problems_;
}

void ImageReader::poll() {
  // Bounded even if nobody stops it.
  auto end = SteadyClock::now() + 10min;
  while (!stop_ && SteadyClock::now() < end) {
    for (const std::string& name : Images(dir_)) {
      int fd = ::open((dir_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;  // replaced or removed since the listing
      std::string bytes;
      while (Drain(fd, bytes)) {
      }
      ::close(fd);
      std::string problem = PngProblem(bytes);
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

}  // namespace velandra::e2e::fault

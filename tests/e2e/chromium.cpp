#include "chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The parser's definitions, compiled once into the test binary here.
#include <boost/json/src.hpp>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/process.h"

extern char** environ;

namespace velandra::e2e {
namespace {

namespace json = boost::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kProgram = "chromium";

// A descriptor moved above the standard and DevTools descriptors, close-on-exec.
int highFd(int fd) {
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

std::vector<std::string> arguments(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.end(),
              {kProgram, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + dir + "/profile", "--remote-debugging-pipe"});
  // The sandbox refuses to run as root.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  return args;
}

}  // namespace

bool HaveChromium() { return support::HaveCommand(kProgram); }

Chromium::Chromium(const std::string& dir, std::vector<std::string> prefix) : dir_(dir) {
  // A socket rather than pipes, so that writing to a browser that died fails
  // instead of raising SIGPIPE in the test.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  channel_ = highFd(pair[0]);
  const int theirs = highFd(pair[1]);

  std::vector<std::string> args = arguments(dir, std::move(prefix));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/chromium.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, theirs, 3);
  posix_spawn_file_actions_adddup2(&actions, theirs, 4);
  // A group of its own, so that its helper processes can be ended with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  if (posix_spawnp(&pid_, args.front().c_str(), &actions, &attr, argv.data(), environ) != 0)
    pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(theirs);
  if (pid_ <= 0) return;

  std::string error;
  started_ = Call("Browser.getVersion", {}, "", std::chrono::seconds(20), error).has_value();
}

Chromium::~Chromium() {
  if (pid_ > 0) {
    std::string ignored;
    if (started_) Call("Browser.close", {}, "", milliseconds(2000), ignored);
    // Waits for the exit without reaping: while the leader is unreaped its
    // group id stays ours, so the kill below reaches only its helpers.
    for (int i = 0; i < 100; ++i) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        break;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (channel_ >= 0) ::close(channel_);
}

std::vector<json::object> Chromium::TakeEvents() { return std::exchange(events_, {}); }

std::string Chromium::Log() const { return support::ReadFile(dir_ + "/chromium.log"); }

std::optional<json::object> Chromium::Call(std::string_view method, json::object params,
                                           std::string_view session, milliseconds limit,
                                           std::string& error) {
  const int64_t id = nextId_++;
  json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  if (!send(message)) {
    error = "the DevTools pipe is closed";
    return std::nullopt;
  }
  const auto deadline = steady_clock::now() + limit;
  while (std::optional<std::string> text = receive(deadline)) {
    json::error_code ec;
    json::value answer = json::parse(*text, ec);
    if (ec || !answer.is_object()) continue;
    const json::object& obj = answer.as_object();
    const json::value* got = obj.if_contains("id");
    if (got == nullptr) {
      if (obj.contains("method")) events_.push_back(obj);
      continue;
    }
    if (!got->is_int64() || got->as_int64() != id) continue;
    if (const json::value* fault = obj.if_contains("error")) {
      error = json::serialize(*fault);
      return std::nullopt;
    }
    const json::value* result = obj.if_contains("result");
    if (result != nullptr && result->is_object()) return result->as_object();
    return json::object{};
  }
  error = "no answer to " + std::string(method) + " in time";
  return std::nullopt;
}

bool Chromium::send(const json::value& message) {
  std::string text = json::serialize(message);
  text.push_back('\0');
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::send(channel_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> Chromium::receive(steady_clock::time_point deadline) {
  while (true) {
    if (size_t end = pending_.find('\0'); end != std::string::npos) {
      std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return message;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{.fd = channel_, .events = POLLIN, .revents = 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::read(channel_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace velandra::e2e

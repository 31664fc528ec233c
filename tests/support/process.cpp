#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "support/files.h"

extern char** environ;

namespace velandra::support {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The test's environment with `extra` replacing entries of the same name.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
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

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

bool isExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// `name` as found on PATH, or empty; a name with a slash is looked at as it is.
std::string onPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (isExecutable(candidate)) return candidate;
  }
  return "";
}

struct ChildFds {
  int Out = -1;
  int Err = -1;  // -1: closed
};

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const ChildFds& fds, const char* cwd, const std::optional<User>& user,
                            const char* program, char** argv, char** envp) {
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(fds.Out, STDOUT_FILENO);
  if (fds.Err >= 0) {
    ::dup2(fds.Err, STDERR_FILENO);
  } else {
    ::close(STDERR_FILENO);
  }
  // The child starts with default signal handling whatever the test runner has set.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) ::signal(sig, SIG_DFL);
  if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(kCannotRun);
  if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->GID, user->GID, user->GID) != 0 ||
               ::setresuid(user->UID, user->UID, user->UID) != 0)) {
    ::_exit(kCannotSwitchUser);
  }
  ::execve(program, argv, envp);
  ::_exit(kCannotRun);
}

}  // namespace

std::string BinaryPath() { return VELANDRA_BINARY; }

std::optional<User> Nobody() {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return User{pw->pw_uid, pw->pw_gid};
}

Process::Process(Launch launch) : errFile_(launch.ErrFile) {
  start(launch);
  if (outFd_ >= 0 || errFd_ >= 0) pumper_ = std::thread([this] { pump(); });
}

void Process::start(const Launch& launch) {
  std::vector<std::string> args = launch.Prefix;
  args.push_back(launch.Program);
  args.insert(args.end(), launch.Args.begin(), launch.Args.end());
  // A program that is not there exits with kCannotRun, as a failed exec would.
  std::string program = onPath(args[0]);
  if (program.empty()) program = args[0];
  std::vector<std::string> env = environment(launch.Env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  int out[2], err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  ChildFds fds{.Out = out[1]};
  if (!launch.ErrFile.empty()) {
    fds.Err = ::open(launch.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fds.Err < 0) ADD_FAILURE() << "open " << launch.ErrFile << ": " << std::strerror(errno);
  } else if (!launch.CloseStderr) {
    if (::pipe2(err, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    fds.Err = err[1];
  }
  const char* cwd = launch.Cwd.empty() ? nullptr : launch.Cwd.c_str();
  if (fds.Err >= 0 || launch.CloseStderr) {
    pid_ = ::fork();
    if (pid_ == 0) execChild(fds, cwd, launch.As, program.c_str(), argv.data(), envp.data());
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  ::close(out[1]);
  if (fds.Err >= 0) ::close(fds.Err);
  outFd_ = out[0];
  errFd_ = err[0];
}

Process::~Process() {
  Kill();
  stopPumping();
}

void Process::pump() {
  for (;;) {
    pollfd fds[2];
    {
      std::lock_guard lock(mu_);
      if (closeErr_ && errFd_ >= 0) {
        ::close(errFd_);
        errFd_ = -1;
      }
      if (errFd_ < 0) closed_.notify_all();
      if (stop_ || (outFd_ < 0 && errFd_ < 0)) return;
      fds[0] = {outFd_, POLLIN, 0};
      fds[1] = {errFd_, POLLIN, 0};
    }
    if (::poll(fds, 2, 20) <= 0) continue;
    int* owners[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      std::lock_guard lock(mu_);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(*owners[i]);
        *owners[i] = -1;
      }
    }
  }
}

void Process::stopPumping() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  if (pumper_.joinable()) pumper_.join();
  for (int* fd : {&outFd_, &errFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool Process::Running() {
  if (pid_ <= 0 || reaped_) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

std::string Process::Out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::Err() const {
  if (!errFile_.empty()) return ReadFile(errFile_);
  std::lock_guard lock(mu_);
  return err_;
}

bool Process::WaitForErr(std::string_view text, std::chrono::milliseconds limit, size_t times) {
  return Await([&] { return Count(Err(), text) >= times; }, limit);
}

void Process::Signal(int sig) {
  if (Running()) ::kill(pid_, sig);
}

void Process::Kill() {
  if (!Running()) return;
  ::kill(pid_, SIGKILL);
  if (::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
}

void Process::CloseStderr() {
  std::unique_lock lock(mu_);
  closeErr_ = true;
  if (!pumper_.joinable()) return;
  closed_.wait_for(lock, 10s, [&] { return errFd_ < 0; });
}

std::optional<int> Process::ExitStatus(std::chrono::milliseconds limit) {
  Await([] { return false; }, limit);
  if (Running() || !WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

Outcome Process::Wait(std::chrono::milliseconds limit) {
  Outcome outcome;
  if (pid_ <= 0) return outcome;
  Await([] { return false; }, limit);
  if (Running()) {
    Kill();
    outcome.Killed = true;
  }
  // What is still in the pipes; bounded, in case another process holds them open.
  auto end = SteadyClock::now() + 2s;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if ((outFd_ < 0 && errFd_ < 0) || SteadyClock::now() >= end) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  outcome.Status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  outcome.Signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  outcome.Out = Out();
  outcome.Err = Err();
  return outcome;
}

Outcome Run(Launch launch, std::chrono::milliseconds limit) {
  Process p(std::move(launch));
  return p.Wait(limit);
}

Outcome RunBinary(std::vector<std::string> args, std::chrono::milliseconds limit) {
  Outcome o = Run({.Args = std::move(args)}, limit);
  EXPECT_FALSE(o.Killed) << "the binary did not end within " << limit.count() << " ms";
  return o;
}

Outcome RunCommand(std::vector<std::string> argv, std::chrono::milliseconds limit) {
  Launch launch{.Program = argv.at(0)};
  launch.Args.assign(argv.begin() + 1, argv.end());
  return Run(std::move(launch), limit);
}

bool HaveCommand(const std::string& name) { return !onPath(name).empty(); }

int Reap(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  const bool exited = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velandra::support

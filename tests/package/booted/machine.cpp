#include "machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/files.h"
#include "support/wait.h"

namespace velandra::package {
namespace {

namespace fs = std::filesystem;

// The files of the host's apt sources that name a suite of Debian 12.
std::vector<std::string> debianSources() {
  std::vector<std::string> candidates = {"/etc/apt/sources.list"};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/etc/apt/sources.list.d", ec)) {
    std::string path = entry.path();
    if (path.ends_with(".list") || path.ends_with(".sources")) candidates.push_back(path);
  }
  std::sort(candidates.begin() + 1, candidates.end());

  static const std::regex kSuite(R"((^|\s)bookworm(-[a-z]+)?(\s|$))");
  std::vector<std::string> sources;
  for (const std::string& path : candidates) {
    for (const std::string& line : support::Lines(support::ReadFile(path))) {
      if (!line.starts_with("#") && std::regex_search(line, kSuite)) {
        sources.push_back(path);
        break;
      }
    }
  }
  return sources;
}

std::string joined(std::vector<std::string> words, const std::string& separator) {
  std::sort(words.begin(), words.end());
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : separator) + w;
  return out;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Everything the image is made from: a change in any of it makes another image.
std::string recipeText(const ImageRecipe& recipe, const std::vector<std::string>& sources) {
  std::string text = "bookworm, mmdebstrap " +
                     firstLine(support::RunCommand({"mmdebstrap", "--version"}).Out) + "\n";
  text += "install: " + joined(recipe.Install, " ") + "\n";
  text += "download: " + joined(recipe.Download, " ") + "\n";
  for (const std::string& path : sources) text += path + ":\n" + support::ReadFile(path);
  return text;
}

std::string keyOf(const std::string& text, const std::string& scratch) {
  support::WriteFile(scratch, text);
  std::string sum = support::RunCommand({"sha256sum", scratch}).Out;
  fs::remove(scratch);
  return sum.substr(0, 16);
}

// Held while an image is looked for or made, so that two runs in one build
// tree never make the same image at once.
class DirLock {
 public:
  explicit DirLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_;
};

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Copies of earlier runs whose test process is gone: a run killed from
// outside could not remove its own.
void removeAbandonedRuns(const std::string& runDir) {
  static const std::regex kRun(R"(^run-(\d+)-\d+$)");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runDir, ec)) {
    std::string name = entry.path().filename();
    std::smatch m;
    if (!std::regex_match(name, m, kRun)) continue;
    pid_t pid = static_cast<pid_t>(std::stol(m[1]));
    if (pid != ::getpid() && !processAlive(pid)) fs::remove_all(entry.path(), ec);
  }
}

// The child of systemd-nspawn that became the machine's PID 1.
pid_t leaderOf(pid_t nspawn) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(nspawn) + "/task", ec)) {
    std::istringstream children(support::ReadFile(task.path() / "children"));
    for (pid_t child; children >> child;) {
      std::string comm = support::ReadFile("/proc/" + std::to_string(child) + "/comm");
      if (comm == "systemd\n") return child;
    }
  }
  return -1;
}

}  // namespace

std::string CannotBoot() {
  if (::geteuid() != 0) return "hace falta root para arrancar un sistema con systemd-nspawn";
  if (!support::HaveCommand("systemd-nspawn")) {
    return "falta systemd-nspawn (paquete systemd-container)";
  }
  if (!support::HaveCommand("mmdebstrap")) return "falta mmdebstrap";
  if (!support::HaveCommand("nsenter")) return "falta nsenter (paquete util-linux)";
  if (!support::HaveCommand("curl")) return "falta curl";
  if (debianSources().empty()) return "no hay fuentes de apt de Debian 12 (bookworm) en /etc/apt";
  return "";
}

Image MakeImage(const ImageRecipe& recipe, const std::string& cacheDir) {
  std::error_code ec;
  fs::create_directories(cacheDir, ec);
  DirLock lock(cacheDir + "/image.lock");

  std::vector<std::string> sources = debianSources();
  std::string key = keyOf(recipeText(recipe, sources), cacheDir + "/recipe.tmp");
  std::string dir = cacheDir + "/image-" + key;
  if (support::Exists(dir + "/ready")) return {.Root = dir + "/root"};

  for (const auto& entry : fs::directory_iterator(cacheDir, ec)) {
    if (entry.path().filename().string().starts_with("image-")) fs::remove_all(entry.path(), ec);
  }
  fs::create_directories(dir, ec);

  // The package lists and the downloaded packages stay in the image: its
  // machine has no network.
  std::vector<std::string> argv = {
      "mmdebstrap",
      "--mode=root",
      "--variant=apt",
      "--format=directory",
      "--include=" + joined(recipe.Install, ","),
      "--aptopt=Acquire::Languages \"none\"",
      // A mirror that is a dated snapshot has Release files past their date.
      "--aptopt=Acquire::Check-Valid-Until \"false\"",
      "--skip=cleanup/apt/lists",
      "--skip=cleanup/apt/cache",
      "--customize-hook=chroot \"$1\" apt-get install --download-only -y --no-install-recommends " +
          joined(recipe.Download, " "),
      "bookworm",
      dir + "/root",
  };
  argv.insert(argv.end(), sources.begin(), sources.end());
  support::Outcome made = support::RunCommand(argv, std::chrono::minutes(30));
  if (made.Status != 0) {
    fs::remove_all(dir, ec);
    return {.Error = "mmdebstrap no pudo hacer la imagen (estado " + std::to_string(made.Status) +
                     "):\n" + made.Out + made.Err};
  }
  support::WriteFile(dir + "/ready", joined(recipe.Install, " "));
  return {.Root = dir + "/root"};
}

Machine::Machine(const std::string& image, const std::string& runDir) {
  static std::atomic<int> serial{0};
  std::string tag = std::to_string(::getpid()) + "-" + std::to_string(serial++);
  name_ = "velandra-" + tag;
  dir_ = runDir + "/run-" + tag;
  root_ = dir_ + "/root";
  removeAbandonedRuns(runDir);
  std::error_code ec;
  fs::create_directories(dir_, ec);
  support::Outcome copy = support::RunCommand({"cp", "-a", "--reflink=auto", image, root_}, 300s);
  if (copy.Status != 0) {
    error_ = "no se pudo copiar la imagen: " + copy.Err;
    return;
  }
  boot();
}

void Machine::boot() {
  // setpriv makes systemd-nspawn power the machine off when the test
  // process dies without a word, killed from outside.
  nspawn_ = std::make_unique<support::Process>(
      support::Launch{.Args = {"--pdeathsig", "TERM", "--", "systemd-nspawn", "--quiet", "--boot",
                               "--directory=" + root_, "--machine=" + name_, "--register=no",
                               "--keep-unit", "--private-network", "--link-journal=no",
                               // The machine's /etc is its own, for its packages to change.
                               "--timezone=off", "--resolv-conf=off"},
                      .Program = "setpriv"});
  if (!nspawn_->Started()) {
    error_ = "systemd-nspawn no arrancó";
    return;
  }
  support::WaitUntil(
      [&] { return (leader_ = leaderOf(nspawn_->Pid())) > 0 || !nspawn_->Running(); }, 60s);
  if (leader_ <= 0) {
    error_ = "la máquina no llegó a arrancar systemd:\n" + Console();
    return;
  }
  // Until systemd answers on its socket, and then until it has started
  // everything ("degraded" when some unit failed on the way).
  std::string state;
  bool up = support::WaitUntil(
      [&] {
        state = firstLine(Sh("systemctl is-system-running", 10s).Out);
        return state == "running" || state == "degraded";
      },
      180s, 500ms);
  if (!up) error_ = "el arranque no terminó (" + state + "):\n" + Console();
}

Machine::~Machine() {
  powerOff();
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::remove("/run/systemd/nspawn/propagate/" + name_, ec);
}

void Machine::powerOff() {
  if (!nspawn_) return;
  if (nspawn_->Running()) {
    // SIGTERM asks systemd-nspawn for an orderly shutdown of the machine.
    nspawn_->Signal(SIGTERM);
    if (!nspawn_->ExitStatus(90s).has_value() && nspawn_->Running()) {
      // Killing PID 1 kills every process of the machine's PID namespace.
      if (leader_ > 0) ::kill(leader_, SIGKILL);
      nspawn_->Kill();
    }
  }
  nspawn_.reset();
}

support::Outcome Machine::Sh(const std::string& script, std::chrono::milliseconds limit) {
  return support::RunCommand(
      {"nsenter", "--target", std::to_string(leader_), "--all", "--", "env", "-i",
       "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C.UTF-8",
       "DEBIAN_FRONTEND=noninteractive", "/bin/sh", "-c", script},
      limit);
}

support::Outcome Machine::InNetwork(std::vector<std::string> argv,
                                    std::chrono::milliseconds limit) {
  argv.insert(argv.begin(), {"nsenter", "--target", std::to_string(leader_), "--net", "--"});
  return support::RunCommand(argv, limit);
}

std::string Machine::Console() const {
  return nspawn_ ? nspawn_->Out() + nspawn_->Err() : std::string();
}

}  // namespace velandra::package

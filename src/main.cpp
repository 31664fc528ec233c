// The entry point: options, logger, stop signals, the service, the exit status.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/logger.h"
#include "base/memory.h"
#include "config/config.h"
#include "startup.h"
#include "stop_signals.h"

namespace velandra {
namespace {

constexpr int kStatusOK = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;

// With standard error closed, the next file opened (a lock file, an image)
// would get descriptor 2 and receive the log lines. /dev/null fills the gap.
void keepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) ::close(null);  // lower descriptors are all open
  }
}

// The soft descriptor limit is often far below the hard one (1024 against
// hundreds of thousands); the web view sizes its cap on connections from the
// limit, and everything else keeps more room.
void raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);  // should it fail, the caps follow the old limit
}

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool onJournal() { return base::IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM")); }

// What is said before the logger exists is said of a failure: on the
// journal's stream every line of it takes the error priority, as the
// logger's own ERROR lines do, so that `journalctl -p err` shows why the
// service did not start.
void writeError(std::string_view text) {
  if (!onJournal()) return writeStderr(std::string(text));
  const std::string_view prefix = base::JournalPriority(base::Level::Error);
  std::string marked;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    marked.append(prefix).append(line);
    text.remove_prefix(line.size());
  }
  writeStderr(marked);
}

// The options as the parser reads them, with what it has to say (an error
// and the help) kept until it is known whether it was an error.
struct ParsedOptions {
  base::Result<config::Config> Cfg;
  std::string Said;
};

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* said = ::open_memstream(&buffer, &size);
  if (said == nullptr) return {config::Parse(args, stderr, config::SystemAddrs), ""};
  auto cfg = config::Parse(args, said, config::SystemAddrs);
  std::fclose(said);
  ParsedOptions parsed{std::move(cfg), std::string(buffer, size)};
  std::free(buffer);
  return parsed;
}

int run(int argc, char** argv) {
  keepStandardDescriptorsOpen();
  base::LimitMallocArenas();
  raiseDescriptorLimit();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto [cfg, said] = parseOptions(args);
  if (!cfg) {
    if (cfg.error().Is(config::kErrHelp)) {
      writeStderr(said);
      return kStatusOK;
    }
    writeError(said + "velandra: " + cfg.error().Message() + "\nUse -h para ver la ayuda.\n");
    return kStatusUsage;
  }
  writeStderr(said);
  auto log = base::Logger::ToStderr();
  // A client that goes away mid-write, or a closed log pipe, must be an error value, not a kill.
  std::signal(SIGPIPE, SIG_IGN);
  auto root = base::Context::WithCancel(nullptr);
  StopSignals signals(root);
  auto outcome = RunService(*cfg, log, root);
  return outcome ? kStatusOK : kStatusFailed;
}

}  // namespace
}  // namespace velandra

int main(int argc, char** argv) {
  try {
    return velandra::run(argc, argv);
  } catch (const std::exception& e) {
    // Nothing is meant to throw this far; say so plainly rather than abort.
    velandra::writeError(std::string("velandra: error inesperado: ") + e.what() + "\n");
    return velandra::kStatusFailed;
  }
}

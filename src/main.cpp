// The entry point: options, logger, stop signals, the service, the exit status.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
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

int run(int argc, char** argv) {
  keepStandardDescriptorsOpen();
  base::LimitMallocArenas();
  raiseDescriptorLimit();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cfg = config::Parse(args, stderr, config::SystemAddrs);
  if (!cfg) {
    if (cfg.error().Is(config::kErrHelp)) return kStatusOK;
    writeStderr("velandra: " + cfg.error().Message() + "\nUse -h para ver la ayuda.\n");
    return kStatusUsage;
  }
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
    velandra::writeStderr(std::string("velandra: error inesperado: ") + e.what() + "\n");
    return velandra::kStatusFailed;
  }
}

#include "informe/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/logger.h"
#include "config/config.h"
#include "informe/formats.h"
#include "informe/history_file.h"
#include "informe/options.h"
#include "informe/output_target.h"
#include "informe/quota.h"
#include "storage/reader.h"

namespace velandra::informe {
namespace {

// The program's lines on `f`, each one starting with its priority where `f`
// is the journal's stream, as the service's log lines do.
class Messages {
 public:
  explicit Messages(std::FILE* f)
      : f_(f), journal_(base::IsJournalStream(::fileno(f), std::getenv("JOURNAL_STREAM"))) {}

  // `text`: whole lines, each ended by a line feed.
  void Say(base::Level level, std::string_view text) {
    std::string out;
    for (size_t from = 0; from < text.size();) {
      size_t end = text.find('\n', from);
      end = end == std::string_view::npos ? text.size() : end + 1;
      if (journal_) out += base::JournalPriority(level);
      out += text.substr(from, end - from);
      from = end;
    }
    std::fwrite(out.data(), 1, out.size(), f_);
    std::fflush(f_);
  }

  int Failed(const std::string& message) {
    Say(base::Level::Error, "velandra-informe: " + message + "\n");
    return kStatusFailed;
  }

 private:
  std::FILE* f_;
  bool journal_;
};

// The system's reason for a history that cannot be opened, turned into what to do.
std::string openFailure(const Options& opt, const base::Error& err) {
  if (err.IsErrno(ENOENT)) {
    std::string out = "no hay historial en " + opt.StateDir + " (falta " + opt.DBPath() +
                      "); indique con -state el directorio del historial del servicio";
    // Said, not looked for: the default is the service's own, beside its graphs.
    if (!opt.StateGiven) {
      out += std::string(" (el historial del paquete está en ") + kPackagedStateDir +
             ": use -state " + kPackagedStateDir + ")";
    }
    return out;
  }
  if (err.IsErrno(EACCES)) {
    return "sin permiso para leer el historial en " + opt.StateDir +
           ": ejecute velandra-informe como root o como el usuario del servicio (" + kServiceUser +
           ")";
  }
  return err.Message();
}

// Into a device or a FIFO as it is: replacing one would put a regular file
// where the system has a device (/dev/null), and /dev/stdout would be lost.
base::Status writeInto(const std::string& path, const Report& r, const Calendar& cal,
                       const Format& f) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  auto st = Write(r, cal, f, [&](std::string_view piece) -> base::Status {
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(base::PathError("write", path, errno));
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  });
  if (::close(fd) != 0 && st) return base::Fail(base::PathError("close", path, errno));
  return st;
}

base::Status writeFile(const std::string& name, const Report& r, const Calendar& cal,
                       const Format& f) {
  auto target = ResolveOutput(name);
  if (!target) return base::Fail(target.error());
  if (target->Direct) return writeInto(target->Path, r, cal, f);
  // The file the links lead to is replaced; the links stay.
  const std::string& path = target->Path;
  // A name that no collector of the output's directory reads.
  auto file = base::AtomicFile::Create(path, {.Prefix = ".velandra-informe-"});
  if (!file) return base::Fail(file.error());
  if (auto st = Write(r, cal, f, [&](std::string_view piece) { return (*file)->Write(piece); });
      !st) {
    return st;
  }
  return (*file)->Commit();
}

}  // namespace

int Run(const std::vector<std::string>& args, base::Clock& clock, const base::TimeZone* loc,
        std::FILE* out, std::FILE* err, std::string_view sysClassNet) {
  Messages say(err);
  auto opt = Parse(args, err);
  if (!opt) {
    if (opt.error().Is(config::kErrHelp)) return kStatusOK;
    say.Say(base::Level::Error,
            "velandra-informe: " + opt.error().Message() + "\nUse -h para ver la ayuda.\n");
    return kStatusUsage;
  }
  if (!opt->OutFile.empty()) {
    if (auto st = RefuseServiceFiles(opt->OutFile, opt->StateDir); !st) {
      say.Say(base::Level::Error, "velandra-informe: " + st.error().Message() + "\n");
      return kStatusUsage;
    }
  }
  std::optional<Report> report;
  Calendar cal(loc);
  base::Time now = std::chrono::floor<std::chrono::seconds>(clock.Now().Wall);
  {
    // Closed before the output is written: a slow reader of the output
    // (a pager) must not keep the service's log from being reused.
    auto reader = OpenHistory(opt->StateDir);
    if (!reader) return say.Failed(openFailure(*opt, reader.error()));
    Request req = opt->Req;
    req.SysClassNet = std::string(sysClassNet);
    // The exposition holds only the current periods, which every report has.
    if (opt->Fmt->CurrentOnly) req.Sections = kSummary;
    req.SummaryAlways = opt->Q.has_value();
    auto built = Build(**reader, req, now, cal);
    if (!built) return say.Failed(built.error().Message());
    report = std::move(*built);
  }
  QuotaCheck quota;
  if (opt->Q) quota = CheckQuota(*report, *opt->Q, opt->Req.Names);
  if (opt->OutFile.empty()) {
    auto st = Write(*report, cal, *opt->Fmt, [&](std::string_view piece) -> base::Status {
      if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
        return base::Fail(base::Error::FromErrno(errno));
      }
      return {};
    });
    if (st && std::fflush(out) != 0) st = base::Fail(base::Error::FromErrno(errno));
    if (!st) return say.Failed(base::Wrap("escribiendo la salida", st.error()).Message());
  } else {
    auto st = writeFile(opt->OutFile, *report, cal, *opt->Fmt);
    if (!st) return say.Failed(base::Wrap("escribiendo " + opt->OutFile, st.error()).Message());
  }
  for (const auto* lines : {&quota.Reached, &quota.Forecast}) {
    for (const std::string& line : *lines) {
      say.Say(base::Level::Warn, "velandra-informe: " + line + "\n");
    }
  }
  if (!quota.Reached.empty()) return kStatusQuota;
  return quota.Forecast.empty() ? kStatusOK : kStatusQuotaForecast;
}

}  // namespace velandra::informe

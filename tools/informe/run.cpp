#include "run.h"

#include <cerrno>
#include <optional>
#include <string>

#include "atomic_file.h"
#include "config/config.h"
#include "formats.h"
#include "options.h"
#include "quota.h"
#include "storage/reader.h"

namespace velandra::informe {
namespace {

void write(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

int failed(const Env& env, const std::string& message) {
  write(env.Err, "velandra-informe: " + message + "\n");
  return kStatusFailed;
}

// The system's reason for a history that cannot be opened, turned into what to do.
std::string openFailure(const Options& opt, const base::Error& err) {
  if (err.IsErrno(ENOENT)) {
    return "no hay historial en " + opt.StateDir + " (falta " + opt.DBPath() +
           "); indique con -state el directorio del historial del servicio";
  }
  if (err.IsErrno(EACCES)) {
    return "sin permiso para leer el historial en " + opt.StateDir +
           ": ejecute velandra-informe como root o como el usuario del servicio (" + kServiceUser +
           ")";
  }
  return err.Message();
}

base::Status writeFile(const std::string& path, const Report& r, const Calendar& cal, Format f) {
  auto file = AtomicFile::Create(path);
  if (!file) return base::Fail(file.error());
  if (auto st = Write(r, cal, f, [&](std::string_view piece) { return (*file)->Write(piece); });
      !st) {
    return st;
  }
  return (*file)->Commit();
}

}  // namespace

int Run(const std::vector<std::string>& args, const Env& env) {
  auto opt = Parse(args, env.Err);
  if (!opt) {
    if (opt.error().Is(config::ErrHelp)) return kStatusOK;
    write(env.Err, "velandra-informe: " + opt.error().Message() + "\nUse -h para ver la ayuda.\n");
    return kStatusUsage;
  }
  std::optional<Report> report;
  Calendar cal(env.Zone);
  {
    // Closed before the output is written: a slow reader of the output
    // (a pager) must not keep the service's log from being reused.
    auto reader = storage::Reader::Open(opt->DBPath());
    if (!reader) return failed(env, openFailure(*opt, reader.error()));
    Request req = opt->Req;
    // The exposition holds only the current periods, which every report has.
    if (opt->Fmt == Format::OpenMetrics) req.Sections = kSummary;
    auto built = Build(**reader, req, env.Now, cal);
    if (!built) return failed(env, built.error().Message());
    report = std::move(*built);
  }
  std::vector<std::string> over;
  if (opt->Q) over = QuotaReached(*report, *opt->Q);
  if (opt->OutFile.empty()) {
    auto st = Write(*report, cal, opt->Fmt, [&](std::string_view piece) -> base::Status {
      if (std::fwrite(piece.data(), 1, piece.size(), env.Out) != piece.size()) {
        return base::Fail(base::Error::FromErrno(errno));
      }
      return {};
    });
    if (st && std::fflush(env.Out) != 0) st = base::Fail(base::Error::FromErrno(errno));
    if (!st) return failed(env, base::Wrap("escribiendo la salida", st.error()).Message());
  } else {
    auto st = writeFile(opt->OutFile, *report, cal, opt->Fmt);
    if (!st) return failed(env, base::Wrap("escribiendo " + opt->OutFile, st.error()).Message());
  }
  for (const std::string& line : over) write(env.Err, "velandra-informe: " + line + "\n");
  return over.empty() ? kStatusOK : kStatusQuota;
}

}  // namespace velandra::informe

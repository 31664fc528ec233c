#include "run.h"

#include <cerrno>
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
  if (err.is_errno(ENOENT)) {
    return "no hay historial en " + opt.StateDir + " (falta " + opt.DBPath() +
           "); indique con -state el directorio del historial del servicio";
  }
  if (err.is_errno(EACCES)) {
    return "sin permiso para leer el historial en " + opt.StateDir +
           ": ejecute velandra-informe como root o como el usuario del servicio (" + kServiceUser +
           ")";
  }
  return err.message();
}

}  // namespace

int Run(const std::vector<std::string>& args, const Env& env) {
  auto opt = Parse(args, env.Err);
  if (!opt) {
    if (opt.error().is(config::ErrHelp)) return kStatusOK;
    write(env.Err, "velandra-informe: " + opt.error().message() + "\nUse -h para ver la ayuda.\n");
    return kStatusUsage;
  }
  std::string document;
  std::vector<std::string> over;
  {
    // Closed before the output is written: no read lingers while it is.
    auto reader = storage::Reader::Open(opt->DBPath());
    if (!reader) return failed(env, openFailure(*opt, reader.error()));
    Calendar cal(env.Zone);
    auto report = Build(**reader, opt->Req, env.Now, cal);
    if (!report) return failed(env, report.error().message());
    document = Render(*report, cal, opt->Fmt);
    if (opt->Q) over = QuotaReached(*report, *opt->Q);
  }
  if (opt->OutFile.empty()) {
    write(env.Out, document);
  } else if (auto st = WriteAtomic(opt->OutFile, document); !st) {
    return failed(env, base::wrap("escribiendo " + opt->OutFile, st.error()).message());
  }
  for (const std::string& line : over) write(env.Err, "velandra-informe: " + line + "\n");
  return over.empty() ? kStatusOK : kStatusQuota;
}

}  // namespace velandra::informe

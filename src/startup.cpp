#include "startup.h"

#include <memory>
#include <utility>

#include "collector/bootid.h"
#include "collector/netlink.h"
#include "collector/sysfs.h"
#include "service/service.h"

namespace velandra {
namespace {

// The boot identity lets intervals tell a reboot from a counter reset; without
// it the sampler still has the counters to go by.
std::string bootIdentity(const StartupSources& sources, const base::LoggerPtr& log) {
  auto id = sources.BootID();
  if (id) return *id;
  log->Warn("no se pudo leer boot_id; la continuidad entre arranques se basa en contadores",
            {{"err", id.error()}});
  return "desconocido";
}

base::Result<std::shared_ptr<collector::Reader>> counterReader(const StartupSources& sources,
                                                               const base::LoggerPtr& log) {
  const std::vector<CounterSource>& readers = sources.Readers;
  if (readers.empty()) return base::Fail("no hay lector de contadores");
  for (size_t i = 0;; ++i) {
    auto reader = readers[i].Open();
    if (reader || i + 1 == readers.size()) return reader;
    log->Warn(readers[i].Name + " no disponible; se usa " + readers[i + 1].Name,
              {{"err", reader.error()}});
  }
}

}  // namespace

StartupSources StartupSources::Host() {
  return {
      .BootID = [] { return collector::ReadBootID(); },
      .Readers = {{.Name = "netlink",
                   .Open = []() -> base::Result<std::shared_ptr<collector::Reader>> {
                     auto reader = collector::NewNetlinkReader();
                     if (!reader) return base::Fail(reader.error());
                     return std::shared_ptr<collector::Reader>(std::move(*reader));
                   }},
                  {.Name = "/sys/class/net",
                   .Open = []() -> base::Result<std::shared_ptr<collector::Reader>> {
                     return std::make_shared<collector::SysfsReader>();
                   }}},
      .Clock = [] { return std::shared_ptr<base::Clock>(base::NewRealClock()); },
  };
}

base::Status RunService(const config::Config& cfg, const base::LoggerPtr& log,
                        const base::ContextPtr& root) {
  return RunService(cfg, log, root, StartupSources::Host());
}

base::Status RunService(const config::Config& cfg, const base::LoggerPtr& log,
                        const base::ContextPtr& root, const StartupSources& sources) {
  service::Deps deps;
  deps.BootID = bootIdentity(sources, log);
  auto reader = counterReader(sources, log);
  if (!reader) {
    log->Error("no se pudo iniciar", {{"err", reader.error()}});
    return base::Fail(reader.error());
  }
  deps.Reader = *reader;
  // Created after the reader, so that its start is the service's own.
  deps.Clock = sources.Clock();
  deps.Log = log;
  // Loc stays null: the service takes the host's zone.

  auto svc = service::Service::Open(root, cfg, std::move(deps));
  if (!svc) {
    log->Error("no se pudo iniciar", {{"err", svc.error()}});
    return base::Fail(svc.error());
  }
  std::vector<base::Attr> started{{"salida", cfg.OutputDir},      {"estado", cfg.StateDir},
                                  {"render", cfg.RenderInterval}, {"muestreo", cfg.SampleInterval},
                                  {"lector", (*reader)->Name()},  {"http", cfg.Listen}};
  // Named only when asked for, so that a host without exclusions logs as before.
  if (!cfg.Exclude.Empty()) started.emplace_back("excluir", cfg.Exclude.Text());
  log->Log(base::Level::Info, "velandra iniciado", std::move(started));

  // Close follows whatever Run returned: the database is closed and the locks
  // released after a failed run too.
  base::Status run = (*svc)->Run(root);
  base::Status closed = (*svc)->Close();
  if (!closed) log->Error("error al cerrar la base", {{"err", closed.error()}});

  base::Status outcome = !run ? run : closed;
  if (!outcome) {
    log->Error("velandra terminó con error", {{"err", outcome.error()}});
    return outcome;
  }
  log->Info("velandra detenido");
  return {};
}

}  // namespace velandra

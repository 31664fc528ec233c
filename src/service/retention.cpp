// The retention pass: the store ages out history, and the images of the
// interfaces it dropped leave the output directory with them.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "graph/view.h"
#include "service/service.h"

namespace velandra::service {
namespace {

// The file base comes from the database. A base that would reach outside the
// output directory cannot be one the store made, so it is never used for a path.
bool safeBase(std::string_view base) {
  return !base.empty() && base.find('/') == std::string_view::npos &&
         base.find('\0') == std::string_view::npos;
}

}  // namespace

void Service::Cleanup(const base::ContextPtr& ctx, base::Time now) {
  auto dropped = store->Cleanup(ctx, now, Present());
  if (!dropped) {
    d.Log->error("fallo en limpieza de retención", {{"err", dropped.error()}});
    return;
  }
  for (const storage::Iface& iface : *dropped) {
    removeImages(iface);
    d.Log->info("interfaz sin historial restante eliminada", {{"if", iface.Name}});
  }
}

void Service::removeImages(const storage::Iface& iface) {
  for (const graph::View& view : graph::Views()) {
    std::string path = cfg.OutputDir + "/" + graph::ImageFileName(iface.FileBase, view);
    if (!safeBase(iface.FileBase)) {
      d.Log->warn("no se pudo borrar gráfica antigua",
                  {{"archivo", path}, {"err", base::Error("nombre de archivo no válido")}});
      continue;
    }
    if (::unlink(path.c_str()) == 0) continue;
    int code = errno;
    // An image that was never drawn is no fault.
    if (code == ENOENT) continue;
    d.Log->warn("no se pudo borrar gráfica antigua",
                {{"archivo", path}, {"err", base::path_error("remove", path, code)}});
  }
}

}  // namespace velandra::service

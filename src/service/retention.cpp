#include "service/retention.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "graph/view.h"
#include "service/image_path.h"
#include "traffic/view.h"

namespace velandra::service {

void Retention::Cleanup(const base::ContextPtr& ctx, base::Time now) {
  base::Logger& log = *env_.D.Log;
  auto dropped = env_.Store.Cleanup(ctx, now, env_.Present.Get());
  if (!dropped) {
    log.error("fallo en limpieza de retención", {{"err", dropped.error()}});
    return;
  }
  for (const storage::Iface& iface : *dropped) {
    removeImages(iface);
    log.info("interfaz sin historial restante eliminada", {{"if", iface.Name}});
  }
}

void Retention::removeImages(const storage::Iface& iface) {
  const std::string& dir = env_.Cfg.OutputDir;
  base::Logger& log = *env_.D.Log;
  for (const traffic::View& view : traffic::Views()) {
    auto path_or = imagePath(dir, iface.FileBase, view);
    if (!path_or) {
      log.warn("no se pudo borrar gráfica antigua",
               {{"archivo", dir + "/" + graph::ImageFileName(iface.FileBase, view)},
                {"err", path_or.error()}});
      continue;
    }
    const std::string& path = *path_or;
    if (::unlink(path.c_str()) == 0) continue;
    int code = errno;
    // An image that was never drawn is no fault.
    if (code == ENOENT) continue;
    log.warn("no se pudo borrar gráfica antigua",
             {{"archivo", path}, {"err", base::path_error("remove", path, code)}});
  }
}

}  // namespace velandra::service

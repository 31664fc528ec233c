// The retention pass: the store ages out history, and the images of the
// interfaces it dropped leave the output directory with them.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "graph/view.h"
#include "service/image_path.h"
#include "service/service.h"

namespace velandra::service {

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
  for (const traffic::View& view : traffic::Views()) {
    auto path_or = imagePath(cfg.OutputDir, iface.FileBase, view);
    if (!path_or) {
      d.Log->warn("no se pudo borrar gráfica antigua",
                  {{"archivo", cfg.OutputDir + "/" + graph::ImageFileName(iface.FileBase, view)},
                   {"err", path_or.error()}});
      continue;
    }
    const std::string& path = *path_or;
    if (::unlink(path.c_str()) == 0) continue;
    int code = errno;
    // An image that was never drawn is no fault.
    if (code == ENOENT) continue;
    d.Log->warn("no se pudo borrar gráfica antigua",
                {{"archivo", path}, {"err", base::path_error("remove", path, code)}});
  }
}

}  // namespace velandra::service

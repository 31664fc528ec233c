#include "service/render_pass.h"

#include <utility>

#include "graph/png_write.h"
#include "graph/render.h"
#include "service/image_path.h"
#include "traffic/view.h"

namespace velandra::service {
namespace {

graph::RenderInput inputFor(const storage::IfaceData& iface, const traffic::View& view,
                            base::Time now, const RenderPassDeps& deps) {
  graph::RenderInput in;
  in.Name = iface.Name;
  in.Present = iface.Present;
  in.LastSeen = iface.LastSeen;
  in.View = view;
  in.Now = now;
  in.Loc = deps.loc;
  // A view with no buckets is still drawn: the graph shows the empty period.
  if (auto it = iface.Series.find(view.Level); it != iface.Series.end()) in.Buckets = it->second;
  in.LastRX = iface.LastRX;
  in.LastTX = iface.LastTX;
  in.StaleAfter = staleAfter(deps.cfg.SampleInterval);
  // Width and Height stay 0: the renderer's own size.
  return in;
}

base::Status drawAndWrite(const storage::IfaceData& iface, const traffic::View& view,
                          base::Time now, const RenderPassDeps& deps) {
  base::Result<graph::Image> img = graph::Render(inputFor(iface, view, now, deps));
  if (!img) return base::fail(img.error());
  auto path = imagePath(deps.cfg.OutputDir, iface.FileBase, view);
  if (!path) return base::fail(path.error());
  return graph::WritePNG(*path, *img);
}

}  // namespace

base::Duration staleAfter(base::Duration sample_interval) {
  return 3 * sample_interval + std::chrono::seconds(5);
}

RenderResult renderAll(const base::ContextPtr& ctx, const RenderPassDeps& deps) {
  base::Time now = deps.clock.Now().wall;
  std::vector<std::string> present = deps.present ? deps.present() : std::vector<std::string>{};
  auto snapshot = deps.store.Snapshot(ctx, now, present, traffic::ViewWindows());
  if (!snapshot) return {.Files = 0, .Err = base::wrap("leyendo instantánea", snapshot.error())};

  RenderResult result;
  for (const storage::IfaceData& iface : *snapshot) {
    for (const traffic::View& view : traffic::Views()) {
      // Stopping between images leaves every image not yet drawn as it was.
      if (std::optional<base::Error> err = ctx->err()) {
        result.Err = std::move(err);
        return result;
      }
      if (base::Status st = drawAndWrite(iface, view, now, deps); !st) {
        deps.log.error("fallo al generar gráfica",
                       {{"if", iface.Name}, {"periodo", view.Suffix}, {"err", st.error()}});
        if (!result.Err) result.Err = st.error();
        continue;
      }
      ++result.Files;
    }
  }
  return result;
}

}  // namespace velandra::service

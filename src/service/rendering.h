// The rendering role: one pass lists the interfaces to draw and draws an image
// per interface and view, each written atomically under its fixed name. The
// images are drawn by a few threads at once; each thread reads the series of
// the interface it draws next, whole within a read transaction of its own,
// several threads on several connections at once, so a pass holds only the
// interfaces being drawn and no one reader holds the others back. Interfaces
// excluded by name or absent for longer than the configured time are not
// drawn, and their images are removed from the output directory.
// Drawn images are put in place a group at a time (outdir::GroupCommit): one
// wait for the disk per group rather than per image, each name still holding
// its old image or its new one whatever happens. The groups are committed by
// threads of their own, so the drawing threads go on drawing meanwhile.
//
//   Rendering rendering(env);
//   RenderResult r = rendering.RenderAll(ctx);
//   if (r.Err) log.Error("renderizado con errores", {{"err", *r.Err}});
//
// What a pass gives is the same whatever the number of threads: the same
// pictures in the same files, one ERROR record per failed image, Files counting
// the images written and Err the first error in the pass's order (interfaces
// by name, views in table order). A done context stops the pass before its
// next image; the images already drawn are still put in place, those not yet
// drawn keep their old files.
#pragma once

#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "graph/render.h"
#include "service/env.h"
#include "storage/records.h"
#include "traffic/view.h"

namespace velandra::base {
class TimeZone;
}

namespace velandra::service {

// The outcome of a pass: the images written, and the first error met (the
// listing's or an interface's read, the context's when cut short, or the
// first failed image's).
struct RenderResult {
  int Files = 0;
  // Images that failed; an interface whose series could not be read fails all its views.
  int Failed = 0;
  std::optional<base::Error> Err{};
};

// A latest sample older than this is drawn as stale: three missed samples and
// some slack for a slow step.
base::Duration StaleAfter(base::Duration sampleInterval);

// What the renderer draws for one interface, its series read, in one view at
// the pass's instant. A view whose level was not read is drawn as an empty
// period; the size is left to the renderer.
graph::RenderInput RenderInputFor(const storage::IfaceData& iface, const traffic::View& view,
                                  base::Time now, const base::TimeZone* loc,
                                  base::Duration staleAfter);

// Threads that draw a pass: the CPUs this process may use, at most
// kMaxRenderWorkers. Each holds an image and its encoder's buffers (about
// 3 MB) and the series of one interface.
inline constexpr int kMaxRenderWorkers = 10;
int RenderWorkers();

class Rendering {
 public:
  // `workers` threads draw each pass; 0 means RenderWorkers().
  explicit Rendering(const Env& env, int workers = 0);

  // One pass. A failed image is logged and the pass goes on.
  RenderResult RenderAll(const base::ContextPtr& ctx);

 private:
  const Env& env_;
  const int workers_;
};

}  // namespace velandra::service

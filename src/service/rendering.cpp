#include "service/rendering.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/bounded_queue.h"
#include "base/memory.h"
#include "graph/fonts.h"
#include "graph/png_encode.h"
#include "outdir/atomic_write.h"
#include "outdir/group_commit.h"
#include "outdir/names.h"

namespace velandra::service {
namespace {

// One image to draw: an interface of the snapshot, a view, and the image's
// place in the pass's order.
struct Job {
  std::shared_ptr<const storage::IfaceData> Iface;
  const traffic::View* View = nullptr;
  size_t Order = 0;
};

// What the threads of a pass report, gathered into the pass's result.
class Outcome {
 public:
  void Wrote() { files_.fetch_add(1, std::memory_order_relaxed); }

  // Keeps the error of the earliest image in the pass's order, whichever
  // thread meets it first.
  void Failed(size_t order, const base::Error& err) {
    std::lock_guard lock(mu_);
    if (!first_ || order < first_->first) first_.emplace(order, err);
  }

  // An image was left undrawn because the context was done.
  void Cut() { cut_.store(true); }

  RenderResult Result(const base::Context& ctx) const {
    RenderResult r{.Files = files_.load()};
    if (cut_.load()) {
      r.Err = ctx.Err().value_or(base::kErrCanceled);
    } else if (first_) {
      r.Err = first_->second;
    }
    return r;
  }

 private:
  std::atomic<int> files_{0};
  std::atomic<bool> cut_{false};
  std::mutex mu_;
  std::optional<std::pair<size_t, base::Error>> first_;
};

// One drawing thread's own faces and image, kept from one image to the next.
class Painter {
 public:
  // The image drawn and written whole under its temporary name.
  base::Result<outdir::StagedImage> DrawAndStage(const Job& job, const Env& env, base::Time now) {
    if (!faces_) faces_ = graph::Faces::Make();
    if (!*faces_) return base::Fail(base::Wrap("cargando fuentes", faces_->error()));
    graph::Render(
        RenderInputFor(*job.Iface, *job.View, now, env.D.Loc, StaleAfter(env.Cfg.SampleInterval)),
        ***faces_, img_);
    auto path = outdir::ImagePath(env.Cfg.OutputDir, job.Iface->FileBase, *job.View);
    if (!path) return base::Fail(path.error());
    return outdir::StageImage(*path,
                              [this](base::ByteSink& out) { return graph::EncodePNG(img_, out); });
  }

 private:
  // Made on the first image; a font that fails fails every image the same way.
  std::optional<base::Result<std::unique_ptr<graph::Faces>>> faces_;
  graph::Image img_;
};

// The context is done: the pass is cut short, and the reader and every thread
// are woken to stop; nothing still queued is drawn.
void stopDrawing(base::BoundedQueue<Job>& jobs, Outcome& outcome) {
  outcome.Cut();
  jobs.Abandon();
}

// What becomes of one image: counted once in place, or its failure recorded.
void imageDone(const Job& job, const base::Status& st, const Env& env, Outcome& outcome) {
  if (st) return outcome.Wrote();
  env.D.Log->Error("fallo al generar gráfica",
                   {{"if", job.Iface->Name}, {"periodo", job.View->Suffix}, {"err", st.error()}});
  outcome.Failed(job.Order, st.error());
}

// A drawing thread: takes jobs until there are none, and stops before the
// next one once the context is done. Each image drawn goes to `commits`,
// which puts it in place with its group.
// `now` is the pass's instant, the same for every image.
void drawJobs(base::BoundedQueue<Job>& jobs, const base::Context& ctx, const Env& env,
              base::Time now, outdir::GroupCommit& commits, Outcome& outcome) {
  Painter painter;
  while (std::optional<Job> job = jobs.Pop()) {
    if (ctx.Done()) return stopDrawing(jobs, outcome);
    auto staged = painter.DrawAndStage(*job, env, now);
    if (!staged) {
      imageDone(*job, base::Fail(staged.error()), env, outcome);
      continue;
    }
    commits.Add(std::move(*staged),
                [&env, &outcome, job = std::move(*job)](const base::Status& st) {
                  imageDone(job, st, env, outcome);
                });
  }
}

// Reads the snapshot an interface at a time and queues its images, in the
// pass's order, until the snapshot ends, fails or the context is done.
void feedJobs(storage::SnapshotStream& stream, base::BoundedQueue<Job>& jobs,
              const base::Context& ctx, Outcome& outcome) {
  const auto& views = traffic::Views();
  for (size_t i = 0; i < stream.Size(); ++i) {
    const size_t order = i * views.size();
    if (ctx.Done()) return stopDrawing(jobs, outcome);
    auto next = stream.Next();
    if (!next) {
      if (ctx.Done()) return stopDrawing(jobs, outcome);
      // What is queued came before the failure in the pass's order and is still drawn.
      outcome.Failed(order, base::Wrap("leyendo instantánea", next.error()));
      return;
    }
    if (!*next) return;
    auto iface = std::make_shared<const storage::IfaceData>(std::move(**next));
    for (size_t v = 0; v < views.size(); ++v) {
      if (!jobs.Push(Job{iface, &views[v], order + v})) return;
    }
  }
}

}  // namespace

base::Duration StaleAfter(base::Duration sampleInterval) {
  return 3 * sampleInterval + std::chrono::seconds(5);
}

graph::RenderInput RenderInputFor(const storage::IfaceData& iface, const traffic::View& view,
                                  base::Time now, const date::time_zone* loc,
                                  base::Duration staleAfter) {
  graph::RenderInput in;
  in.Name = iface.Name;
  in.Present = iface.Present;
  in.LastSeen = iface.LastSeen;
  in.View = view;
  in.Now = now;
  in.Loc = loc;
  if (auto it = iface.Series.find(view.Level); it != iface.Series.end()) in.Buckets = it->second;
  in.LastRX = iface.LastRX;
  in.LastTX = iface.LastTX;
  in.StaleAfter = staleAfter;
  // Width and Height stay 0: the renderer's own size.
  return in;
}

int RenderWorkers() { return std::clamp(base::UsableCPUs(), 1, kMaxRenderWorkers); }

Rendering::Rendering(const Env& env, int workers)
    : env_(env), workers_(workers > 0 ? workers : RenderWorkers()) {}

RenderResult Rendering::RenderAll(const base::ContextPtr& ctx) {
  const base::Time now = env_.D.Clock->Now().Wall;
  auto stream = env_.Store.StreamSnapshot(ctx, now, env_.Present.Get(), traffic::ViewWindows());
  if (!stream) return {.Files = 0, .Err = base::Wrap("leyendo instantánea", stream.error())};

  const size_t images = (*stream)->Size() * traffic::Views().size();
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(workers_), images));
  // One image ahead of each thread: enough that none waits for the reader,
  // while the interfaces held stay about one per thread. Without write-ahead logging an open
  // read transaction holds the writers off, so there the snapshot is read
  // whole at once and the transaction ends before the drawing does.
  const size_t ahead = static_cast<size_t>(std::max(threads, 1));
  base::BoundedQueue<Job> jobs(env_.Store.WALMode() ? ahead : std::max<size_t>(images, 1));

  Outcome outcome;
  outdir::GroupCommit commits;
  {
    std::vector<std::jthread> painters;
    std::optional<base::Error> refused;
    for (int i = 0; i < threads; ++i) {
      try {
        painters.emplace_back([&] { drawJobs(jobs, *ctx, env_, now, commits, outcome); });
      } catch (const std::system_error& e) {
        // The threads started are enough; none at all draws nothing.
        refused = base::Wrap("creando hilo de dibujo", base::Error::FromErrno(e.code().value()));
        break;
      }
    }
    if (painters.empty() && refused) return {.Files = 0, .Err = *refused};
    feedJobs(**stream, jobs, *ctx, outcome);
    // The read transaction ends as soon as the last interface is read.
    stream->reset();
    jobs.Close();
  }
  // The images drawn before the end, or before the context was done, are
  // whole: they go in place with the last group.
  commits.Flush();
  // The threads' images and buffers are gone; so should their pages be.
  base::ReturnFreedMemory();
  return outcome.Result(*ctx);
}

}  // namespace velandra::service

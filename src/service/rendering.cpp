#include "service/rendering.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/memory.h"
#include "graph/fonts.h"
#include "graph/png_encode.h"
#include "outdir/atomic_write.h"
#include "outdir/group_commit.h"
#include "outdir/images.h"
#include "outdir/names.h"
#include "service/published_page.h"

namespace velandra::service {
namespace {

// One image to draw: an interface of the pass, a view, and the image's place
// in the pass's order.
struct Job {
  const storage::IfaceData* Iface = nullptr;
  const traffic::View* View = nullptr;
  size_t Order = 0;
};

// What the threads of a pass report, gathered into the pass's result.
class Outcome {
 public:
  void Wrote() { files_.fetch_add(1, std::memory_order_relaxed); }

  // Keeps the error of the earliest image in the pass's order, whichever
  // thread meets it first.
  void Failed(size_t order, const base::Error& err, int images = 1) {
    failed_.fetch_add(images, std::memory_order_relaxed);
    std::lock_guard lock(mu_);
    if (!first_ || order < first_->first) first_.emplace(order, err);
  }

  // An image was left undrawn because the context was done.
  void Cut() { cut_.store(true); }

  RenderResult Result(const base::Context& ctx) const {
    RenderResult r{.Files = files_.load(), .Failed = failed_.load()};
    if (cut_.load()) {
      r.Err = ctx.Err().value_or(base::kErrCanceled);
    } else if (first_) {
      r.Err = first_->second;
    }
    return r;
  }

 private:
  std::atomic<int> files_{0};
  std::atomic<int> failed_{0};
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
    graph::Render(RenderInputFor(*job.Iface, *job.View, now, env.Deps.Loc,
                                 StaleAfter(env.Cfg.SampleInterval)),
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

// What becomes of one image: counted once in place, or its failure recorded.
void imageDone(const Job& job, const base::Status& st, const Env& env, Outcome& outcome) {
  if (st) return outcome.Wrote();
  env.Deps.Log->Error(
      "fallo al generar gráfica",
      {{"if", job.Iface->Name}, {"periodo", job.View->Suffix}, {"err", st.error()}});
  outcome.Failed(job.Order, st.error());
}

// The interfaces of one pass, handed out one at a time to whichever drawing
// thread asks: each reads its interface's series itself, in a read of its
// own, draws its views and lets the series go before taking the next.
class PassWork {
 public:
  PassWork(const Env& env, base::Time now, std::vector<storage::IfaceData> ifaces)
      : env_(env), now_(now), windows_(traffic::ViewWindows()), ifaces_(std::move(ifaces)) {}

  size_t Size() const { return ifaces_.size(); }

  // A drawing thread: stops before its next image once the context is done.
  void Draw(const base::ContextPtr& ctx, outdir::GroupCommit& commits, Outcome& outcome) {
    const auto& views = traffic::Views();
    Painter painter;
    for (;;) {
      const size_t i = next_.fetch_add(1);
      if (i >= ifaces_.size()) return;
      if (ctx->Done()) return outcome.Cut();
      storage::IfaceData& iface = ifaces_[i];
      const size_t order = i * views.size();
      auto read = env_.Store.ReadSeries(ctx, now_, windows_, iface);
      if (!read) {
        if (ctx->Done()) return outcome.Cut();
        // One interface unread is one not drawn; the others still are.
        outcome.Failed(order, base::Wrap("leyendo instantánea", read.error()),
                       static_cast<int>(views.size()));
        continue;
      }
      // Dropped by retention since the listing: its images are gone, and stay so.
      if (!*read) continue;
      for (size_t v = 0; v < views.size(); ++v) {
        if (ctx->Done()) return outcome.Cut();
        const Job job{&iface, &views[v], order + v};
        auto staged = painter.DrawAndStage(job, env_, now_);
        if (!staged) {
          imageDone(job, base::Fail(staged.error()), env_, outcome);
          continue;
        }
        // Put in place with its group; the name it reports with outlives the pass.
        commits.Add(std::move(*staged), [this, &outcome, job](const base::Status& st) {
          imageDone(job, st, env_, outcome);
        });
      }
      iface.Series.clear();
    }
  }

 private:
  const Env& env_;
  const base::Time now_;
  const std::vector<traffic::Window> windows_;
  std::vector<storage::IfaceData> ifaces_;
  std::atomic<size_t> next_{0};
};

// Images of interfaces that are not drawn have no place in the output: those
// excluded by name, and those absent for too long. Only images whose base a
// hidden interface holds are touched.
void removeHidden(const Env& env, const std::vector<storage::Iface>& hidden) {
  if (hidden.empty()) return;
  std::unordered_set<std::string> bases;
  for (const std::string& base : outdir::ImageBases(env.Cfg.OutputDir)) bases.insert(base);
  int removed = 0;
  for (const storage::Iface& iface : hidden) {
    if (!bases.contains(iface.FileBase)) continue;
    ++removed;
    for (const outdir::RemoveFailure& failed :
         outdir::RemoveImages(env.Cfg.OutputDir, iface.FileBase)) {
      env.Deps.Log->Warn("no se pudo borrar gráfica antigua",
                         {{"archivo", failed.Path}, {"err", failed.Err}});
    }
  }
  if (removed > 0) {
    env.Deps.Log->Info("retiradas las gráficas de interfaces que ya no se dibujan",
                       {{"interfaces", removed}});
  }
}

}  // namespace

base::Duration StaleAfter(base::Duration sampleInterval) {
  return 3 * sampleInterval + std::chrono::seconds(5);
}

graph::RenderInput RenderInputFor(const storage::IfaceData& iface, const traffic::View& view,
                                  base::Time now, const base::TimeZone* loc,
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
  // Drawn as of where the samples are placed; absence counted by the instant
  // last_seen is stamped with, like with like.
  const base::ClockReading reading = env_.Deps.Clock->Now();
  const JudgedInstants at = env_.Time != nullptr
                                ? env_.Time->At(reading)
                                : JudgedInstants{.Trusted = reading.Wall, .Placed = reading.Wall};
  const base::Time now = at.Placed;
  auto list = env_.Store.ListDrawn(ctx, now, env_.Present.Get(), at.Trusted - env_.Cfg.AbsentFor);
  if (!list) return {.Files = 0, .Err = base::Wrap("leyendo instantánea", list.error())};
  // History kept under a name now excluded stays in the store, undrawn.
  if (!env_.Cfg.Exclude.Empty()) {
    std::erase_if(list->Drawn, [&](storage::IfaceData& d) {
      if (!env_.Cfg.Exclude.Matches(d.Name)) return false;
      list->Hidden.push_back(std::move(d));
      return true;
    });
  }
  removeHidden(env_, list->Hidden);
  list->Hidden = {};

  const std::vector<storage::Iface> drawn(list->Drawn.begin(), list->Drawn.end());
  PassWork work(env_, now, std::move(list->Drawn));
  const int threads =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(workers_), work.Size()));
  Outcome outcome;
  // As many committing threads as drawing ones: a thread that would have
  // waited for its group's syncs draws on instead.
  outdir::GroupCommit commits(outdir::kImageGroup, outdir::GroupSync::EachFile, threads);
  {
    std::vector<std::jthread> painters;
    std::optional<base::Error> refused;
    for (int i = 0; i < threads; ++i) {
      try {
        painters.emplace_back([&] { work.Draw(ctx, commits, outcome); });
      } catch (const std::system_error& e) {
        // The threads started are enough; none at all draws nothing.
        refused = base::Wrap("creando hilo de dibujo", base::Error::FromErrno(e.code().value()));
        break;
      }
    }
    if (painters.empty() && refused) return {.Files = 0, .Err = *refused};
  }
  // The images drawn before the end, or before the context was done, are
  // whole: they go in place with the last group.
  commits.Flush();
  AfterPass(env_, now, drawn);
  // The threads' images and buffers are gone, and the history's pages are
  // read anew by the next pass; so should their memory be.
  env_.Store.ReleaseCache();
  base::ReturnFreedMemory();
  return outcome.Result(*ctx);
}

}  // namespace velandra::service

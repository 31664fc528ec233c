#include "service/published_page.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <span>
#include <string>

#include "outdir/atomic_write.h"
#include "outdir/names.h"
#include "web/index_page.h"

namespace velandra::service {
namespace {

std::string hostName() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return std::string(buf.data());
}

// The page of what the directory holds now, written as the images are:
// whole or not at all.
base::Status writePage(const Env& env, base::Time when) {
  auto groups = web::ListImages(env.Cfg.OutputDir);
  if (!groups) return base::Fail(groups.error());
  const auto figures = env.Figures ? env.Figures->Board().Get() : nullptr;
  const std::string page = web::RenderPage(
      *groups, hostName(),
      web::PageOptions{
          .RefreshSeconds =
              std::chrono::duration_cast<std::chrono::seconds>(env.Cfg.RenderInterval).count(),
          .Figures = figures.get(),
          .Now = when});
  return outdir::WriteAtomic(
      outdir::IndexPagePath(env.Cfg.OutputDir), [&page](base::ByteSink& out) {
        return out.Write(std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()));
      });
}

}  // namespace

void AfterPass(const Env& env, base::Time when, const std::vector<storage::Iface>& drawn) {
  // The page goes with the figures: a role tested without them leaves the images alone.
  if (!env.Figures) return;
  env.Figures->Passed(when, drawn);
  if (auto st = writePage(env, when); !st) {
    env.Deps.Log->Warn("no se pudo escribir la página del directorio de salida",
                       {{"err", st.error()}});
  }
}

}  // namespace velandra::service

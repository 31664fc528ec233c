// NetlinkReader::Watch: link notifications into generations.
#include <linux/rtnetlink.h>

#include <string>
#include <unordered_map>

#include "collector/netlink.h"
#include "collector/subscription.h"

namespace velandra::collector {
namespace {

// The watcher's own view of the names of the indexes it has seen.
class NameTracker {
 public:
  NameTracker(NetlinkReader& reader, base::Logger& log) : reader_(reader), log_(log) {}

  void Apply(const Update& update) {
    const Link& link = update.Link;
    switch (update.Header.nlmsg_type) {
      case RTM_NEWLINK: {
        auto it = names_.find(link.Index);
        if (it != names_.end() && it->second != link.Name) {
          reader_.Bump(link.Index);
          log_.Info("interfaz renombrada",
                    {{"de", it->second}, {"a", link.Name}, {"index", link.Index}});
        }
        names_[link.Index] = link.Name;
        break;
      }
      case RTM_DELLINK:
        reader_.Bump(link.Index);
        names_.erase(link.Index);
        log_.Info("interfaz eliminada", {{"if", link.Name}, {"index", link.Index}});
        break;
      default:
        break;
    }
  }

 private:
  NetlinkReader& reader_;
  base::Logger& log_;
  std::unordered_map<int64_t, std::string> names_;
};

}  // namespace

base::Status NetlinkReader::Watch(const base::ContextPtr& ctx, const base::LoggerPtr& log) {
  auto queue = std::make_shared<UpdateQueue>(kUpdateQueueCapacity);
  if (!transports_.Subscribe) {
    return base::Fail(base::Wrap("suscripción netlink", base::Error("sin transporte netlink")));
  }
  auto transport = transports_.Subscribe();
  if (!transport) return base::Fail(base::Wrap("suscripción netlink", transport.error()));
  // After cancellation the closing socket is expected to fail; say nothing then.
  auto onError = [ctx, log](const base::Error& err) {
    if (ctx->Done()) return;
    log->Warn("error en suscripción netlink", {{"err", err}});
  };
  Subscription subscription(std::move(*transport), queue, onError);
  // The callback holds the queue itself: it may still run while Watch returns.
  uint64_t wake = ctx->OnCancel([queue] { queue->Abandon(); });

  NameTracker names(*this, *log);
  base::Status result;
  for (;;) {
    std::optional<Update> update;
    if (!ctx->Done()) update = queue->Pop();
    // None: abandoned on cancellation, or closed when receiving ended.
    if (!update) {
      if (!ctx->Done()) result = base::Fail("canal de eventos netlink cerrado");
      break;
    }
    names.Apply(*update);
  }
  ctx->RemoveOnCancel(wake);
  subscription.Stop();
  return result;
}

}  // namespace velandra::collector

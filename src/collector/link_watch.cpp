// NetlinkReader::Watch: link notifications into generations.
#include <linux/rtnetlink.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "collector/netlink.h"
#include "collector/netlink_dump.h"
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
        if (it != names_.end() && it->second != link.Name)
          renamed(link.Index, it->second, link.Name);
        names_[link.Index] = link.Name;
        break;
      }
      case RTM_DELLINK:
        removed(link.Index, link.Name);
        names_.erase(link.Index);
        break;
      default:
        break;
    }
  }

  // After lost notifications: the links of a fresh dump replace what was
  // known. An index known under another name was renamed meanwhile, one the
  // dump lacks was removed; both count as the notification would have.
  void Resync(const std::vector<Link>& links) {
    std::unordered_map<int64_t, std::string> now;
    for (const Link& link : links) now.emplace(link.Index, link.Name);
    // In index order, so that the records come out in a stable order.
    std::vector<int64_t> known;
    known.reserve(names_.size());
    for (const auto& entry : names_) known.push_back(entry.first);
    std::sort(known.begin(), known.end());
    for (int64_t index : known) {
      const std::string& name = names_[index];
      auto it = now.find(index);
      if (it == now.end()) {
        removed(index, name);
      } else if (it->second != name) {
        renamed(index, name, it->second);
      }
    }
    names_ = std::move(now);
  }

 private:
  void renamed(int64_t index, const std::string& from, const std::string& to) {
    reader_.Bump(index);
    log_.Info("interfaz renombrada", {{"de", from}, {"a", to}, {"index", index}});
  }

  void removed(int64_t index, const std::string& name) {
    reader_.Bump(index);
    log_.Info("interfaz eliminada", {{"if", name}, {"index", index}});
  }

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
  Subscription subscription(std::move(*transport), transports_.Subscribe, queue, onError);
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
    if (!update->Lost) {
      names.Apply(*update);
      continue;
    }
    // The subscription is a new one already; a dump taken now misses nothing
    // that it will not bring.
    auto dump = dumpLinks();
    if (!dump) {
      log->Warn("eventos netlink perdidos; suscripción renovada, sin relectura de enlaces",
                {{"err", *update->Lost}, {"relectura", dump.error()}});
      continue;
    }
    log->Warn("eventos netlink perdidos; suscripción renovada y enlaces releídos",
              {{"err", *update->Lost}});
    names.Resync(dump->Links);
  }
  ctx->RemoveOnCancel(wake);
  subscription.Stop();
  return result;
}

}  // namespace velandra::collector

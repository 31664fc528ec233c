#include "collector/subscription.h"

#include <linux/rtnetlink.h>

#include <cstring>

#include <fmt/format.h>

#include "collector/netlink_dump.h"

namespace velandra::collector {

Subscription::Subscription(std::unique_ptr<Transport> transport, std::shared_ptr<UpdateQueue> queue,
                           ErrorFn onError)
    : transport_(std::move(transport)),
      queue_(std::move(queue)),
      onError_(std::move(onError)),
      thread_([this] { receive(); }) {}

Subscription::~Subscription() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void Subscription::Stop() {
  transport_->Close();
  // A receiving thread waiting on a full queue must not wait for a consumer that left.
  queue_->Close();
}

void Subscription::receive() {
  std::vector<uint8_t> buf;
  for (;;) {
    auto datagram = transport_->Receive(buf);
    if (!datagram) {
      onError_(datagram.error());
      break;
    }
    if (datagram->Sender != 0) {
      onError_(base::Error(
          fmt::format("datagrama de un remitente ajeno (puerto {})", datagram->Sender)));
      continue;
    }
    if (!handle(std::span<const uint8_t>(buf.data(), datagram->Size))) break;
  }
  queue_->Close();
}

bool Subscription::handle(std::span<const uint8_t> datagram) {
  bool open = true;
  bool whole = WalkMessages(datagram, [&](const nlmsghdr* message) {
    if (message->nlmsg_flags & NLM_F_DUMP_INTR)
      onError_(base::Error("volcado netlink interrumpido"));
    if (message->nlmsg_type == NLMSG_DONE) return true;
    if (message->nlmsg_type == NLMSG_ERROR) {
      int32_t code = 0;
      if (!DecodeErrorCode(message, code)) {
        onError_(base::Error("NLMSG_ERROR truncado"));
      } else if (code != 0) {
        onError_(KernelError(code));
      }
      return true;
    }
    Update update;
    if (DecodeError e = DecodeLink(message, update.Link); e != DecodeError::None) {
      onError_(base::Error(std::string(Describe(e))));
      return true;
    }
    update.Header = *message;
    std::memcpy(&update.Info, NLMSG_DATA(message), sizeof update.Info);
    open = queue_->Push(std::move(update));
    return open;
  });
  if (open && !whole) onError_(base::Error("mensaje netlink truncado"));
  return open;
}

}  // namespace velandra::collector

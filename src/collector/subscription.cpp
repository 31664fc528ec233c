#include "collector/subscription.h"

#include <linux/rtnetlink.h>

#include <cstring>

#include <fmt/format.h>

#include "collector/netlink_dump.h"

namespace velandra::collector {

Subscription::Subscription(std::unique_ptr<Transport> transport, std::shared_ptr<UpdateQueue> queue,
                           ErrorFn on_error)
    : transport_(std::move(transport)),
      queue_(std::move(queue)),
      on_error_(std::move(on_error)),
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
      on_error_(datagram.error());
      break;
    }
    if (datagram->sender != 0) {
      on_error_(base::Error(
          fmt::format("datagrama de un remitente ajeno (puerto {})", datagram->sender)));
      continue;
    }
    if (!handle(std::span<const uint8_t>(buf.data(), datagram->size))) break;
  }
  queue_->Close();
}

bool Subscription::handle(std::span<const uint8_t> datagram) {
  bool open = true;
  bool whole = walkMessages(datagram, [&](const nlmsghdr* message) {
    if (message->nlmsg_flags & NLM_F_DUMP_INTR)
      on_error_(base::Error("volcado netlink interrumpido"));
    if (message->nlmsg_type == NLMSG_DONE) return true;
    if (message->nlmsg_type == NLMSG_ERROR) {
      int32_t code = 0;
      if (!decodeErrorCode(message, code)) {
        on_error_(base::Error("NLMSG_ERROR truncado"));
      } else if (code != 0) {
        on_error_(kernelError(code));
      }
      return true;
    }
    Update update;
    if (DecodeError e = decodeLink(message, update.link); e != DecodeError::kNone) {
      on_error_(base::Error(std::string(describe(e))));
      return true;
    }
    update.header = *message;
    std::memcpy(&update.info, NLMSG_DATA(message), sizeof update.info);
    open = queue_->Push(std::move(update));
    return open;
  });
  if (open && !whole) on_error_(base::Error("mensaje netlink truncado"));
  return open;
}

}  // namespace velandra::collector

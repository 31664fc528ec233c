#include "collector/subscription.h"

#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "collector/netlink_dump.h"

namespace velandra::collector {

Subscription::Subscription(std::unique_ptr<Transport> transport, OpenFn reopen,
                           std::shared_ptr<UpdateQueue> queue, ErrorFn onError)
    : reopen_(std::move(reopen)),
      queue_(std::move(queue)),
      onError_(std::move(onError)),
      transport_(std::move(transport)),
      thread_([this] { receive(); }) {}

Subscription::~Subscription() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void Subscription::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (transport_) transport_->Close();
  }
  // A receiving thread waiting on a full queue must not wait for a consumer that left.
  queue_->Close();
}

void Subscription::receive() {
  std::vector<uint8_t> buf;
  for (;;) {
    auto datagram = transport_->Receive(buf);
    if (!datagram) {
      if (datagram.error().IsErrno(ENOBUFS)) {
        if (renew(datagram.error())) continue;
      } else {
        onError_(datagram.error());
      }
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

// What the overrun socket still holds predates the loss, and would be taken
// after the fresh reading of the links that the mark calls for: it goes with
// the socket. The old one is closed first, so that a process short of
// descriptors can still open the new one.
bool Subscription::renew(const base::Error& overrun) {
  base::Result<std::unique_ptr<Transport>> fresh = base::Fail("sin transporte netlink");
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    transport_.reset();
    if (reopen_) fresh = reopen_();
    if (fresh) transport_ = std::move(*fresh);
  }
  if (!fresh) {
    onError_(base::Wrap("suscripción netlink", fresh.error()));
    return false;
  }
  Update mark;
  mark.Lost = overrun;
  return queue_->Push(std::move(mark));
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

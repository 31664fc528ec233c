#include "collector/netlink_dump.h"

#include <linux/rtnetlink.h>

#include <atomic>
#include <optional>

#include <fmt/format.h>

namespace velandra::collector {
namespace {

std::atomic<uint32_t> sequence{0};

// One datagram's messages. Gives an error, or true when the dump has ended.
class DumpCollector {
 public:
  DumpCollector(uint32_t seq, uint32_t port) : seq_(seq), port_(port) {}

  base::Result<bool> Take(std::span<const uint8_t> datagram) {
    bool done = false;
    std::optional<base::Error> failure;
    bool whole = WalkMessages(datagram, [&](const nlmsghdr* message) {
      auto end = takeMessage(message);
      if (!end) failure = end.error();
      done = end.value_or(true);
      return !done;
    });
    if (failure) return base::Fail(*failure);
    if (!done && !whole) return base::Fail("mensaje netlink truncado");
    return done;
  }

  LinkDump Result() && { return std::move(dump_); }

 private:
  base::Result<bool> takeMessage(const nlmsghdr* message) {
    if (message->nlmsg_seq != seq_) {
      return base::Fail(fmt::format("número de secuencia inesperado {} (se esperaba {})",
                                    message->nlmsg_seq, seq_));
    }
    if (message->nlmsg_pid != port_) return false;
    if (message->nlmsg_flags & NLM_F_DUMP_INTR) dump_.Interrupted = true;
    switch (message->nlmsg_type) {
      case NLMSG_DONE:
      case NLMSG_ERROR: {
        int32_t code = 0;
        if (!DecodeErrorCode(message, code)) return base::Fail("NLMSG_ERROR truncado");
        if (code != 0) return base::Fail(KernelError(code));
        return true;
      }
      case RTM_NEWLINK: {
        Link link;
        if (DecodeError e = DecodeLink(message, link); e != DecodeError::None) {
          return base::Fail(std::string(Describe(e)));
        }
        dump_.Links.push_back(std::move(link));
        return false;
      }
      default:
        return false;
    }
  }

  uint32_t seq_;
  uint32_t port_;
  LinkDump dump_;
};

}  // namespace

base::Error KernelError(int32_t code) {
  // Widened first: negating INT32_MIN as an int overflows.
  int64_t magnitude = code < 0 ? -int64_t{code} : int64_t{code};
  if (magnitude > INT32_MAX) magnitude = INT32_MAX;
  return base::Error::FromErrno(static_cast<int>(magnitude));
}

uint32_t NextSequence() { return sequence.fetch_add(1, std::memory_order_relaxed) + 1; }

base::Result<LinkDump> DumpLinks(Transport& transport, uint32_t seq) {
  if (auto sent = transport.Send(BuildLinkDumpRequest(seq)); !sent) return base::Fail(sent.error());
  DumpCollector collector(seq, transport.PortID());
  std::vector<uint8_t> buf;
  for (;;) {
    auto datagram = transport.Receive(buf);
    if (!datagram) return base::Fail(datagram.error());
    if (datagram->Sender != 0) {
      return base::Fail(
          fmt::format("respuesta de un remitente ajeno (puerto {})", datagram->Sender));
    }
    auto done = collector.Take(std::span<const uint8_t>(buf.data(), datagram->Size));
    if (!done) return base::Fail(done.error());
    if (*done) return std::move(collector).Result();
  }
}

}  // namespace velandra::collector

// The rtnetlink link dump over a Transport.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "collector/netlink_message.h"
#include "collector/netlink_socket.h"

namespace velandra::collector {

struct LinkDump {
  // In the order of the replies.
  std::vector<Link> Links;
  // Some reply carried NLM_F_DUMP_INTR: the links changed while dumping.
  bool Interrupted = false;
};

// The error an NLMSG_ERROR code stands for; the kernel sends -errno.
base::Error KernelError(int32_t code);

// The next request sequence number, shared by the whole process; the first is 1.
uint32_t NextSequence();

// Sends the link dump request with sequence number `seq` and collects the
// replies until NLMSG_DONE. Fails on a reply from a sender other than the
// kernel, with another sequence number, undecodable, or carrying an error.
base::Result<LinkDump> DumpLinks(Transport& transport, uint32_t seq);

}  // namespace velandra::collector

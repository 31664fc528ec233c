#include "collector/netlink.h"

#include <linux/rtnetlink.h>

#include "collector/netlink_dump.h"

namespace velandra::collector {

using namespace std::chrono_literals;

NetlinkTransports KernelTransports() {
  return {
      .Dump = [] { return OpenRouteSocket({.Groups = 0, .Timeout = 60s}); },
      .Subscribe = [] { return OpenRouteSocket({.Groups = RTMGRP_LINK, .Timeout = {}}); },
  };
}

NetlinkReader::NetlinkReader(NetlinkTransports transports) : transports_(std::move(transports)) {}

base::Result<LinkDump> NetlinkReader::dumpOnce() {
  if (!dumpTransport_) {
    if (!transports_.Dump) return base::Fail("sin transporte netlink");
    auto transport = transports_.Dump();
    if (!transport) return base::Fail(transport.error());
    dumpTransport_ = std::move(*transport);
  }
  auto dump = DumpLinks(*dumpTransport_, NextSequence());
  // After a failed dump, replies may still be queued or the kernel's dump be
  // left half done, and it refuses a new one on that socket until drained: the
  // next dump starts on a fresh socket instead.
  if (!dump) dumpTransport_.reset();
  return dump;
}

base::Result<LinkDump> NetlinkReader::dumpLinks() {
  base::Result<LinkDump> dump;
  {
    std::lock_guard lock(dumpMu_);
    dump = dumpOnce();
    if (dump && dump->Interrupted) dump = dumpOnce();
  }
  if (!dump) return base::Fail(base::Wrap("netlink RTM_GETLINK", dump.error()));
  if (dump->Interrupted) {
    return base::Fail(
        base::Wrap("netlink RTM_GETLINK", base::Error("volcado interrumpido dos veces seguidas")));
  }
  return dump;
}

base::Result<std::vector<Counter>> NetlinkReader::Read() {
  auto dump = dumpLinks();
  if (!dump) return base::Fail(dump.error());
  std::vector<Counter> counters;
  counters.reserve(dump->Links.size());
  // Held over the whole loop, so one reading sees one set of generations.
  std::lock_guard lock(mu_);
  for (Link& link : dump->Links) {
    Counter c;
    c.Name = std::move(link.Name);
    c.Index = link.Index;
    if (auto it = gen_.find(link.Index); it != gen_.end()) c.Gen = it->second;
    c.RX = link.HasStats ? link.RX : 0;
    c.TX = link.HasStats ? link.TX : 0;
    c.RXOK = c.TXOK = link.HasStats;
    counters.push_back(std::move(c));
  }
  return counters;
}

void NetlinkReader::Bump(int64_t index) {
  std::lock_guard lock(mu_);
  ++gen_[index];
}

base::Result<std::unique_ptr<NetlinkReader>> NewNetlinkReader() {
  return NewNetlinkReader(KernelTransports());
}

base::Result<std::unique_ptr<NetlinkReader>> NewNetlinkReader(NetlinkTransports transports) {
  auto reader = std::make_unique<NetlinkReader>(std::move(transports));
  if (auto first = reader->Read(); !first) return base::Fail(first.error());
  return reader;
}

}  // namespace velandra::collector

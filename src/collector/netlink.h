// The counter reader over rtnetlink, with the link watcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "collector/netlink_socket.h"
#include "collector/reader.h"

namespace velandra::collector {

struct LinkDump;

// How the reader reaches the kernel. `Dump` opens the transport that every
// link dump of the reader shares (again only after a dump on it failed);
// `Subscribe` opens one per Watch. Tests hand in crafted replies.
struct NetlinkTransports {
  std::function<base::Result<std::unique_ptr<Transport>>()> Dump;
  std::function<base::Result<std::unique_ptr<Transport>>()> Subscribe;
};

// NETLINK_ROUTE sockets in the calling thread's network namespace: dump
// sockets with 60 s send and receive time-outs, the subscription joined to
// RTNLGRP_LINK.
NetlinkTransports KernelTransports();

class NetlinkReader final : public Reader, public Watcher {
 public:
  explicit NetlinkReader(NetlinkTransports transports);

  std::string Name() const override { return "netlink"; }
  // One link dump, repeated once when the kernel reports it interrupted.
  // Fails with "netlink RTM_GETLINK: ...".
  base::Result<std::vector<Counter>> Read() override;
  // Follows RTNLGRP_LINK until `ctx` is cancelled (then success), raising an
  // index's generation on every rename and removal. When the kernel drops
  // notifications (the socket overran), it subscribes anew, logs one WARN and
  // takes the renames and removals it missed from a fresh dump.
  base::Status Watch(const base::ContextPtr& ctx, const base::LoggerPtr& log) override;

  // Raises the generation of `index` by one.
  void Bump(int64_t index);

 private:
  // One link dump on the kept transport, opened first when there is none.
  base::Result<LinkDump> dumpOnce();
  // A whole dump, repeated once when interrupted; fails as Read does.
  base::Result<LinkDump> dumpLinks();

  NetlinkTransports transports_;
  // A reading takes no new descriptor, so it goes on when the process has none
  // left to give; the socket stays in the namespace it was opened in.
  std::mutex dumpMu_;
  std::unique_ptr<Transport> dumpTransport_;  // guarded by dumpMu_
  std::mutex mu_;
  std::unordered_map<int64_t, uint64_t> gen_;  // guarded by mu_
};

// A reader on the kernel's transports, after one successful Read.
base::Result<std::unique_ptr<NetlinkReader>> NewNetlinkReader();
// The same over other transports.
base::Result<std::unique_ptr<NetlinkReader>> NewNetlinkReader(NetlinkTransports transports);

}  // namespace velandra::collector

// The open connections of the server: the caps on how many there are, in all
// and from one client address, the choice made at a cap, the record of a
// time at the cap, and the reach of a shutdown.
//
//   ConnectionSet set(CapsForDescriptors(DescriptorLimit(), loops), log);
//   auto conn = std::make_shared<Connection>(std::move(socket), handler, limits, set);
//   if (set.Admit(conn, ClientOf(peer))) conn->Start();  // else `conn` goes, closing its socket
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/logger.h"
#include "web/connection_caps.h"
#include "web/held_connection.h"

namespace velandra::web {

// How long no cap may bite before a time at the cap counts as over: the
// backlog of a client that just gave up can fill the caps once more as it is
// accepted, and that belongs to the same time at the cap.
inline constexpr std::chrono::seconds kQuietToEase{2};

// The client a connection counts against: an IPv4 address (also when it
// comes mapped into IPv6), or the /64 prefix of an IPv6 address, since a host
// given a /64 can use any address in it.
std::string ClientOf(const boost::asio::ip::tcp::endpoint& peer);

class ConnectionSet {
 public:
  ConnectionSet(ConnectionCaps caps, base::LoggerPtr log);

  // Takes `conn`, just accepted from `client`, unless a cap refuses it (false:
  // the caller drops it, which closes it). At a cap, the connection that has
  // waited longest for its next request and frees a place for `client` is
  // asked to close, and `conn` takes that place; without one, `conn` is
  // refused. The first time a cap bites, one WARN; when the connections are
  // down to half of the caps again and no cap has bitten for kQuietToEase,
  // one INFO.
  bool Admit(const std::shared_ptr<HeldConnection>& conn, const std::string& client);
  // Called by a connection as it goes.
  void Remove(const HeldConnection* conn);
  // Ends a time at a cap that has eased meanwhile; called now and then, since
  // the quiet that ends one may come after the last connection went.
  void CheckEased();
  // Called by a connection as it begins to wait for its next request.
  void NoteIdle() { idleEvents_.fetch_add(1, std::memory_order_relaxed); }
  // Ends the idle connections now and the busy ones after their current answer;
  // connections added later end at once.
  void ShutdownAll();
  // True when every connection ended within `limit`.
  bool WaitEmpty(std::chrono::steady_clock::duration limit);

 private:
  static constexpr uint64_t kNever = UINT64_MAX;
  struct Client {
    size_t Open = 0;
    // idleEvents_ when a search for a connection of this client to close found none.
    uint64_t FruitlessAt = kNever;
  };
  struct Entry {
    std::weak_ptr<HeldConnection> Conn;
    std::string Client;
    bool Closing = false;
  };

  Entry* longestIdle(const std::string* client);
  void count(const std::string& client, int delta);
  bool atEase() const;
  // Under mu_: ends the time at the cap when it has eased; then the counts to log.
  std::optional<std::pair<uint64_t, uint64_t>> takeEased(std::chrono::steady_clock::time_point now);
  void logEased(const std::pair<uint64_t, uint64_t>& counts) const;

  const ConnectionCaps caps_;
  const base::LoggerPtr log_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::unordered_map<const HeldConnection*, Entry> open_;
  std::unordered_map<std::string, Client> perClient_;
  // Connections that began to wait for a request, ever. A search for one to
  // close that found none is not made again until this moves, so that a flood
  // of refused connections costs no walk over the others each.
  std::atomic<uint64_t> idleEvents_{0};
  uint64_t fruitlessAt_ = kNever;  // the same, for a search among all clients
  // Clients holding more than half of their cap.
  size_t crowdedClients_ = 0;
  // Connections asked to make room that have not gone yet.
  size_t closing_ = 0;
  // A time at a cap: since its WARN, until the connections are down to half.
  bool atCap_ = false;
  std::chrono::steady_clock::time_point lastBite_{};
  uint64_t refused_ = 0;
  uint64_t closedForRoom_ = 0;
};

}  // namespace velandra::web

// The open connections of the server: the caps on how many there are, in all
// and from one client address, the fair share of a full table between client
// addresses, the records of a time at the cap, and the reach of a shutdown.
//
//   ConnectionSet set(CapsForDescriptors(DescriptorLimit(), loops), log, clock);
//   auto conn = std::make_shared<Connection>(std::move(socket), handler, limits, set);
//   if (set.Admit(conn, ClientOf(peer))) conn->Start();  // else `conn` goes, closing its socket
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "base/logger.h"
#include "base/time.h"
#include "web/connection_caps.h"
#include "web/held_connection.h"
#include "web/metrics_record.h"

namespace velandra::web {

// How long no cap may bite before a time at the cap counts as over: the
// backlog of a client that just gave up can fill the caps once more as it is
// accepted, and that belongs to the same time at the cap.
inline constexpr std::chrono::seconds kQuietToEase{2};
// A time at the cap is recorded by a WARN as it begins and an INFO once it has
// eased, at least this long after the WARN; a cap that fills and clears again
// meanwhile adds to the same record.
inline constexpr std::chrono::minutes kRecordEvery{1};

// The client a connection counts against: an IPv4 address (also when it
// comes mapped into IPv6), or the /64 prefix of an IPv6 address, since a host
// given a /64 can use any address in it.
std::string ClientOf(const boost::asio::ip::tcp::endpoint& peer);

class ConnectionSet {
 public:
  // `clock` times the records of a time at the cap and must outlive the set.
  ConnectionSet(ConnectionCaps caps, base::LoggerPtr log, base::Clock& clock);

  // Takes `conn`, just accepted from `client`, unless a cap refuses it (false:
  // the caller drops it, which closes it).
  //  - A client at its own cap makes room only by closing its own connection
  //    that has waited longest for its next request; without one it is refused.
  //  - At the cap of the whole table, a client holding fewer connections than
  //    the heaviest client closes one of the heaviest's (idle before asking
  //    before answering, the longest in that state first) and takes its place;
  //    a newcomer of the heaviest client itself is refused, unless it can
  //    take the place of its own connection that has waited longest.
  // Its first bite opens a time at the cap with one WARN; the time is over,
  // with one INFO, when the connections are down to half of the caps, no cap
  // has bitten for kQuietToEase, and the WARN is kRecordEvery old.
  bool Admit(const std::shared_ptr<HeldConnection>& conn, const std::string& client);
  // Called by a connection as it goes.
  void Remove(const HeldConnection* conn);
  // Ends a time at a cap that has eased meanwhile; called now and then, since
  // the quiet that ends one may come after the last connection went.
  void CheckEased();
  // Called by a connection as it begins to wait for its next request.
  void NoteIdle() { idleEvents_.fetch_add(1, std::memory_order_relaxed); }
  // True while as many connections asked to make room are still open as the
  // descriptor reserve allows for: the next newcomer waits until one has gone.
  bool MakingRoom() const { return closingNow_.load(std::memory_order_relaxed) >= kClosingAtOnce; }
  // Ends the idle connections now and the busy ones after their current answer;
  // connections added later end at once.
  void ShutdownAll();
  // True when every connection ended within `limit`.
  bool WaitEmpty(std::chrono::steady_clock::duration limit);
  // The connections open now and those refused since the set was made; from any thread.
  ConnectionFigures Figures() const {
    return {.Open = openNow_.load(std::memory_order_relaxed),
            .Refused = refusedEver_.load(std::memory_order_relaxed)};
  }

 private:
  static constexpr uint64_t kNever = UINT64_MAX;
  struct Client {
    std::string Key;
    // Connections counted against the caps: not those asked to make room.
    size_t Open = 0;
    // Every connection listed for the client, those asked to close too.
    std::unordered_set<const HeldConnection*> Conns;
    // idleEvents_ when a search for an idle connection of this client found none.
    uint64_t FruitlessAt = kNever;
  };
  struct Entry {
    std::weak_ptr<HeldConnection> Conn;
    Client* Owner = nullptr;
    bool Closing = false;
  };
  // What a time at the cap counted, for its INFO.
  struct CapCounts {
    uint64_t Closed = 0;
    uint64_t Refused = 0;
    uint64_t Fills = 0;
  };

  Entry* ownIdle(Client& client);
  Entry* fromHeaviest();
  void setOpen(Client& client, size_t open);
  void closeForRoom(Entry& entry);
  void forget(Client& client, const HeldConnection* conn);
  bool atEase() const;
  void bite();
  // Under mu_: ends the time at the cap when it is over; then its counts.
  std::optional<CapCounts> takeEased();
  void logEased(const CapCounts& counts) const;

  const ConnectionCaps caps_;
  const base::LoggerPtr log_;
  base::Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::unordered_map<const HeldConnection*, Entry> open_;
  std::unordered_map<std::string, Client> clients_;
  // The clients holding a connection, by how many they hold; the heaviest last.
  std::map<size_t, std::unordered_set<Client*>> byOpen_;
  // Connections that began to wait for a request, ever. A search for one to
  // close that found none is not made again until this moves, so that a flood
  // of refused connections costs no walk over the others each.
  std::atomic<uint64_t> idleEvents_{0};
  // Clients holding more than half of their cap.
  size_t crowdedClients_ = 0;
  // Connections asked to make room that have not gone yet; read without mu_
  // by MakingRoom.
  size_t closing_ = 0;
  std::atomic<size_t> closingNow_{0};
  // A time at the cap: since its WARN, until its INFO.
  bool atCap_ = false;
  // The cap bit and has not eased since: one fill of the time at the cap.
  bool filled_ = false;
  base::Duration warnedAt_{};
  base::Duration lastBite_{};
  CapCounts counts_;
  // Read without mu_ by Figures.
  std::atomic<uint64_t> openNow_{0};
  std::atomic<uint64_t> refusedEver_{0};
};

}  // namespace velandra::web

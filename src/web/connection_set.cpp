#include "web/connection_set.h"

#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velandra::web {
namespace {

// The most connections looked at to choose one to close for room among the
// heaviest clients: a table of thousands from many equal clients would
// otherwise cost a walk over all of them for each newcomer.
constexpr size_t kMostExamined = 1024;

}  // namespace

std::string ClientOf(const boost::asio::ip::tcp::endpoint& peer) {
  boost::asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return std::string("4") + std::string(bytes.begin(), bytes.end());
  }
  const auto bytes = address.to_v6().to_bytes();
  return std::string("6") + std::string(bytes.begin(), bytes.begin() + 8);
}

ConnectionSet::ConnectionSet(ConnectionCaps caps, base::LoggerPtr log, base::Clock& clock)
    : caps_(caps), log_(log ? std::move(log) : base::Logger::Discard()), clock_(clock) {}

// Only at a client's cap, so a walk over its connections costs nothing while
// serving goes well.
ConnectionSet::Entry* ConnectionSet::ownIdle(Client& client) {
  Entry* best = nullptr;
  int64_t bestSince = std::numeric_limits<int64_t>::max();
  for (const HeldConnection* conn : client.Conns) {
    Entry& entry = open_.at(conn);
    if (entry.Closing) continue;
    // A connection stays alive while it is listed: it leaves under mu_ first.
    const Standing now = conn->Now();
    if (now.Doing == Activity::Idle && now.Since < bestSince) {
      best = &entry;
      bestSince = now.Since;
    }
  }
  return best;
}

// Among the clients that hold the most, the connection that loses least by
// closing: an idle one before one still asking, before one being answered,
// and in each state the one in it longest.
ConnectionSet::Entry* ConnectionSet::fromHeaviest() {
  if (byOpen_.empty()) return nullptr;
  Entry* best = nullptr;
  std::tuple<Activity, int64_t> bestRank{Activity::Answering, std::numeric_limits<int64_t>::max()};
  size_t examined = 0;
  for (Client* client : byOpen_.rbegin()->second) {
    for (const HeldConnection* conn : client->Conns) {
      Entry& entry = open_.at(conn);
      if (entry.Closing) continue;
      const Standing now = conn->Now();
      const std::tuple rank{now.Doing, now.Since};
      if (best == nullptr || rank < bestRank) {
        best = &entry;
        bestRank = rank;
      }
      if (++examined >= kMostExamined) return best;
    }
  }
  return best;
}

void ConnectionSet::setOpen(Client& client, size_t open) {
  const size_t crowded = caps_.PerClient / 2;
  const bool before = client.Open > crowded;
  const bool after = open > crowded;
  if (after && !before) ++crowdedClients_;
  if (before && !after) --crowdedClients_;
  if (client.Open > 0) {
    auto level = byOpen_.find(client.Open);
    level->second.erase(&client);
    if (level->second.empty()) byOpen_.erase(level);
  }
  if (open > 0) byOpen_[open].insert(&client);
  client.Open = open;
}

void ConnectionSet::closeForRoom(Entry& entry) {
  entry.Closing = true;
  ++closing_;
  closingNow_.store(closing_, std::memory_order_relaxed);
  ++counts_.Closed;
  setOpen(*entry.Owner, entry.Owner->Open - 1);
}

void ConnectionSet::forget(Client& client, const HeldConnection* conn) {
  client.Conns.erase(conn);
  // The key is copied first: it lives in the node that goes.
  if (client.Conns.empty()) clients_.erase(std::string(client.Key));
}

// Half of both caps: a client hovering at a cap does not make a record each time.
bool ConnectionSet::atEase() const {
  return open_.size() - closing_ <= caps_.Total / 2 && crowdedClients_ == 0;
}

void ConnectionSet::bite() {
  lastBite_ = clock_.Now().Mono;
  if (filled_) return;
  filled_ = true;
  ++counts_.Fills;
  if (!atCap_) {
    atCap_ = true;
    warnedAt_ = lastBite_;
  }
}

bool ConnectionSet::Admit(const std::shared_ptr<HeldConnection>& conn, const std::string& client) {
  std::shared_ptr<HeldConnection> makeRoom;
  bool admitted = true;
  bool firstAtCap = false;
  bool stopping;
  {
    std::lock_guard lock(mu_);
    auto [found, fresh] = clients_.try_emplace(client);
    Client& own = found->second;
    if (fresh) own.Key = client;
    const bool clientFull = own.Open >= caps_.PerClient;
    const bool tableFull = open_.size() - closing_ >= caps_.Total;
    if (clientFull || tableFull) {
      firstAtCap = !atCap_;
      bite();
      Entry* victim = nullptr;
      // The heaviest client may only trade its own idle connection for a new one.
      const bool heaviest = clientFull || own.Open >= byOpen_.rbegin()->first;
      if (closing_ < kClosingAtOnce) {
        if (heaviest) {
          const uint64_t events = idleEvents_.load(std::memory_order_relaxed);
          if (own.FruitlessAt != events) {
            victim = ownIdle(own);
            if (victim == nullptr) own.FruitlessAt = events;
          }
        } else {
          victim = fromHeaviest();
        }
      }
      if (victim != nullptr) {
        // One whose last owner let go is going already; its place is taken
        // all the same, and it leaves the set in a moment.
        makeRoom = victim->Conn.lock();
        closeForRoom(*victim);
      } else {
        ++counts_.Refused;
        refusedEver_.fetch_add(1, std::memory_order_relaxed);
        admitted = false;
        if (own.Conns.empty()) clients_.erase(client);
      }
    }
    if (admitted) {
      open_.emplace(conn.get(), Entry{conn, &own, false});
      own.Conns.insert(conn.get());
      setOpen(own, own.Open + 1);
      openNow_.store(open_.size(), std::memory_order_relaxed);
    }
    stopping = stopping_;
  }
  if (firstAtCap) {
    log_->Warn(
        "límite de conexiones HTTP alcanzado; se cierran las inactivas y se rechazan las nuevas",
        {{"conexiones", caps_.Total}, {"por_cliente", caps_.PerClient}});
  }
  if (makeRoom != nullptr) makeRoom->Close();
  if (admitted && stopping) conn->Shutdown();
  return admitted;
}

void ConnectionSet::Remove(const HeldConnection* conn) {
  std::optional<CapCounts> eased;
  {
    std::lock_guard lock(mu_);
    const auto it = open_.find(conn);
    if (it == open_.end()) return;  // refused, never listed
    Client& owner = *it->second.Owner;
    if (it->second.Closing) {
      --closing_;
      closingNow_.store(closing_, std::memory_order_relaxed);
    } else {
      setOpen(owner, owner.Open - 1);
    }
    open_.erase(it);
    openNow_.store(open_.size(), std::memory_order_relaxed);
    forget(owner, conn);
    if (open_.empty()) cv_.notify_all();
    eased = takeEased();
  }
  if (eased) logEased(*eased);
}

void ConnectionSet::CheckEased() {
  std::optional<CapCounts> eased;
  {
    std::lock_guard lock(mu_);
    eased = takeEased();
  }
  if (eased) logEased(*eased);
}

std::optional<ConnectionSet::CapCounts> ConnectionSet::takeEased() {
  if (!atCap_) return std::nullopt;
  const base::Duration now = clock_.Now().Mono;
  if (filled_ && atEase() && now - lastBite_ >= kQuietToEase) filled_ = false;
  if (filled_ || now - warnedAt_ < kRecordEvery) return std::nullopt;
  atCap_ = false;
  return std::exchange(counts_, {});
}

void ConnectionSet::logEased(const CapCounts& counts) const {
  log_->Info(
      "conexiones HTTP de nuevo por debajo del límite",
      {{"cerradas", counts.Closed}, {"rechazadas", counts.Refused}, {"veces", counts.Fills}});
}

void ConnectionSet::ShutdownAll() {
  std::vector<std::shared_ptr<HeldConnection>> conns;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [key, entry] : open_) {
      if (auto conn = entry.Conn.lock()) conns.push_back(std::move(conn));
    }
  }
  for (auto& conn : conns) conn->Shutdown();
}

bool ConnectionSet::WaitEmpty(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return open_.empty(); });
}

}  // namespace velandra::web

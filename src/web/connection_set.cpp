#include "web/connection_set.h"

#include <limits>
#include <utility>
#include <vector>

namespace velandra::web {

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

ConnectionSet::ConnectionSet(ConnectionCaps caps, base::LoggerPtr log)
    : caps_(caps), log_(log ? std::move(log) : base::Logger::Discard()) {}

// Only at a cap, so a walk over all of them costs nothing while serving goes well.
ConnectionSet::Entry* ConnectionSet::longestIdle(const std::string* client) {
  Entry* best = nullptr;
  int64_t bestSince = std::numeric_limits<int64_t>::max();
  for (auto& [conn, entry] : open_) {
    if (entry.Closing || (client != nullptr && entry.Client != *client)) continue;
    // A connection stays alive while it is listed: it leaves under mu_ first.
    const int64_t since = conn->IdleSince();
    if (since != 0 && since < bestSince) {
      best = &entry;
      bestSince = since;
    }
  }
  return best;
}

void ConnectionSet::count(const std::string& client, int delta) {
  const size_t crowded = caps_.PerClient / 2;
  auto it = perClient_.try_emplace(client).first;
  size_t& open = it->second.Open;
  const bool before = open > crowded;
  open = delta > 0 ? open + 1 : open - 1;
  const bool after = open > crowded;
  if (after && !before) ++crowdedClients_;
  if (before && !after) --crowdedClients_;
  if (open == 0) perClient_.erase(it);
}

// Half of both caps: a client hovering at a cap does not make a record each time.
bool ConnectionSet::atEase() const {
  return open_.size() <= caps_.Total / 2 && crowdedClients_ == 0;
}

bool ConnectionSet::Admit(const std::shared_ptr<HeldConnection>& conn, const std::string& client) {
  std::shared_ptr<HeldConnection> makeRoom;
  bool admitted = true;
  bool firstAtCap = false;
  bool stopping;
  {
    std::lock_guard lock(mu_);
    const auto it = perClient_.find(client);
    const bool clientFull = it != perClient_.end() && it->second.Open >= caps_.PerClient;
    if (clientFull || open_.size() >= caps_.Total) {
      firstAtCap = !atCap_;
      atCap_ = true;
      lastBite_ = std::chrono::steady_clock::now();
      // A client at its own cap makes room only among its own connections.
      uint64_t& fruitlessAt = clientFull ? it->second.FruitlessAt : fruitlessAt_;
      const uint64_t events = idleEvents_.load(std::memory_order_relaxed);
      Entry* victim = nullptr;
      if (closing_ < kClosingAtOnce && fruitlessAt != events) {
        victim = longestIdle(clientFull ? &client : nullptr);
        if (victim == nullptr) fruitlessAt = events;
      }
      if (victim != nullptr) makeRoom = victim->Conn.lock();
      if (makeRoom != nullptr) {
        victim->Closing = true;
        ++closing_;
        ++closedForRoom_;
      } else {
        ++refused_;
        admitted = false;
      }
    }
    if (admitted) {
      open_.emplace(conn.get(), Entry{conn, client, false});
      count(client, +1);
    }
    stopping = stopping_;
  }
  if (firstAtCap) {
    log_->Warn(
        "límite de conexiones HTTP alcanzado; se cierran las inactivas y se rechazan las nuevas",
        {{"conexiones", caps_.Total}, {"por_cliente", caps_.PerClient}});
  }
  if (makeRoom != nullptr) makeRoom->Shutdown();
  if (admitted && stopping) conn->Shutdown();
  return admitted;
}

void ConnectionSet::Remove(const HeldConnection* conn) {
  std::optional<std::pair<uint64_t, uint64_t>> eased;
  {
    std::lock_guard lock(mu_);
    const auto it = open_.find(conn);
    if (it == open_.end()) return;  // refused, never listed
    if (it->second.Closing) --closing_;
    count(it->second.Client, -1);
    open_.erase(it);
    if (open_.empty()) cv_.notify_all();
    eased = takeEased(std::chrono::steady_clock::now());
  }
  if (eased) logEased(*eased);
}

void ConnectionSet::CheckEased() {
  std::optional<std::pair<uint64_t, uint64_t>> eased;
  {
    std::lock_guard lock(mu_);
    eased = takeEased(std::chrono::steady_clock::now());
  }
  if (eased) logEased(*eased);
}

std::optional<std::pair<uint64_t, uint64_t>> ConnectionSet::takeEased(
    std::chrono::steady_clock::time_point now) {
  if (!atCap_ || !atEase() || now - lastBite_ < kQuietToEase) return std::nullopt;
  atCap_ = false;
  return std::pair{std::exchange(closedForRoom_, 0), std::exchange(refused_, 0)};
}

void ConnectionSet::logEased(const std::pair<uint64_t, uint64_t>& counts) const {
  log_->Info("conexiones HTTP de nuevo por debajo del límite",
             {{"cerradas", counts.first}, {"rechazadas", counts.second}});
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

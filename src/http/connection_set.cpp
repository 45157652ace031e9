/*
 * Keeps the counts that connections share: who is connected, how many requests run, and how many
 * request and reply bytes are held. One mutex guards them, apart from the request memory budget,
 * which is a lone atomic. A successful hold must later be released with the same byte count, and a
 * started request must be ended once. Both waits share one condition variable, so shutdown and the
 * end of a request wake the same sleepers.
 */
#include "http/connection_set.h"

namespace vigilon::http {

bool MemoryBudget::TryHold(std::size_t bytes) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Subtracting from the limit avoids a sum that could wrap: with a limit of 100 and 80 held, 30
    // is compared with 20 and refused. A failed exchange reloads `held`, so the limit is tested
    // again on the new value.
    if (held > limit_ || bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void MemoryBudget::Release(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

ConnectionSet::ConnectionSet(Handler handler, Limits limits, http::RunsOnWorker runs_on_worker)
    : handler_(std::move(handler)),
      limits_(limits),
      runs_on_worker_(std::move(runs_on_worker)),
      request_memory_(limits.max_request_memory_total),
      // Every connection has at most one request waiting for a worker.
      workers_(limits.worker_threads != 0 ? limits.worker_threads : DefaultWorkerThreads(),
               limits.max_connections) {}

bool ConnectionSet::Add(const std::shared_ptr<Connection>& connection,
                        const boost::asio::ip::address& client) {
  std::lock_guard lock(mu_);
  if (closing_ || open_.size() >= limits_.max_connections) return false;
  std::size_t& from_client = per_client_[client];
  if (from_client >= limits_.max_connections_per_client) {
    // With a per-client limit of 0 the lookup above has just created this entry, so it is erased
    // to keep refused clients from filling the map.
    if (from_client == 0) per_client_.erase(client);
    return false;
  }
  ++from_client;
  open_.emplace(connection.get(), Entry{connection, client});
  return true;
}

// Does nothing for a connection that was refused or already removed, so the client's count drops
// once per admission. The pointer serves only as a key.
void ConnectionSet::Remove(const Connection* connection) {
  std::lock_guard lock(mu_);
  auto entry = open_.find(connection);
  if (entry == open_.end()) return;
  auto from_client = per_client_.find(entry->second.client);
  if (--from_client->second == 0) per_client_.erase(from_client);
  open_.erase(entry);
}

bool ConnectionSet::TryHoldReply(const boost::asio::ip::address& client, std::size_t bytes) {
  std::lock_guard lock(mu_);
  const std::size_t budget = limits_.max_reply_bytes_in_flight;
  // The total can pass the budget. With a budget of 100 and 90 held by A, a first reply of 30 to B
  // goes out and the total is 120; A's share is then 50, so A is refused. That is why the total is
  // compared before the subtraction.
  const bool fits = reply_bytes_ <= budget && bytes <= budget - reply_bytes_;
  auto own = reply_bytes_per_client_.find(client);
  if (!fits && own != reply_bytes_per_client_.end()) {
    // Within its share of the budget a client still gets replies, however much the
    // others hold: a health check beside a scrape from the same host.
    const std::size_t share = budget / reply_bytes_per_client_.size();
    if (own->second > share || bytes > share - own->second) return false;
  }
  reply_bytes_ += bytes;
  reply_bytes_per_client_[client] += bytes;
  return true;
}

void ConnectionSet::ReleaseReply(const boost::asio::ip::address& client, std::size_t bytes) {
  std::lock_guard lock(mu_);
  reply_bytes_ -= bytes;
  auto own = reply_bytes_per_client_.find(client);
  if (own == reply_bytes_per_client_.end()) return;
  own->second -= bytes;
  if (own->second == 0) reply_bytes_per_client_.erase(own);
}

std::vector<std::shared_ptr<Connection>> ConnectionSet::BeginClosing() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a concurrent Add either finished earlier and is in the returned list,
    // or is refused. A connection already being destroyed fails to lock and is skipped.
    closing_ = true;
    for (const auto& [key, entry] : open_) {
      if (auto connection = entry.connection.lock()) open.push_back(std::move(connection));
    }
  }
  changed_.notify_all();
  return open;
}

void ConnectionSet::WaitUntilClosing() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closing_.load(); });
}

void ConnectionSet::RequestStarted() {
  std::lock_guard lock(mu_);
  ++in_progress_;
}

void ConnectionSet::RequestEnded() {
  {
    std::lock_guard lock(mu_);
    --in_progress_;
  }
  changed_.notify_all();
}

std::size_t ConnectionSet::InProgress() const {
  std::lock_guard lock(mu_);
  return in_progress_;
}

// Returns the state of the count, so a deadline already past still gives true when nothing is in
// progress.
bool ConnectionSet::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return changed_.wait_until(lock, deadline, [&] { return in_progress_ == 0; });
}

}  // namespace vigilon::http

/*
 * Keeps the books on open connections and decides which one gives way when slots, handshakes or
 * reply memory run out. A connection enters through Add, reports its state through Enter, holds
 * its reply between TryHoldReply and ReleaseReply, and leaves through Remove. These work under mu_
 * on one Entry per connection and one Client per address group; the state lists, ranks_, replies_
 * and the totals must change in step with them. Eviction has two steps: the entry leaves the
 * counts under the lock, then Evict runs without it, and the entry stays until Remove.
 */
#include "http/connection_set.h"

#include "http/connection.h"

#include <algorithm>
#include <utility>

namespace vigilon::http {
namespace {

// Replies this small (error pages, health checks) may pass the limit of replies in
// flight for a client within its share; each connection holds one reply at most, so
// together they pass it by no more than this many bytes per connection.
constexpr std::size_t kSmallReply = 4096;

}  // namespace

bool MemoryBudget::TryHold(std::size_t bytes) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Testing held first keeps the unsigned subtraction from wrapping, and comparing with the room
    // left avoids overflow in held + bytes. With a limit of 100 and 70 held, 30 passes and 31 is
    // refused. A failed exchange reloads held, so the test runs again on the new value.
    if (held > limit_ || bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void MemoryBudget::Release(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

ConnectionSet::ConnectionSet(Handler handler, Limits limits, http::WhereToRun where_to_run)
    : handler_(std::move(handler)),
      limits_(limits),
      where_to_run_(std::move(where_to_run)),
      request_memory_(limits.max_request_memory_total),
      // Every connection has at most one request waiting for a worker.
      workers_(limits.worker_threads != 0 ? limits.worker_threads : DefaultWorkerThreads(),
               limits.max_connections),
      check_workers_(limits.worker_threads != 0 ? limits.worker_threads : DefaultWorkerThreads(),
                     limits.max_connections) {}

bool ConnectionSet::Rank::operator<(const Rank& other) const {
  if (open != other.open) return open > other.open;
  if (since != other.since) return since < other.since;
  return client < other.client;
}

bool ConnectionSet::Add(const std::shared_ptr<Connection>& connection, const ClientGroup& client) {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(mu_);
    // Read under mu_, where BeginClosing sets it: a connection is either refused here or already
    // in open_ when BeginClosing lists it.
    if (closing_) return false;
    auto place = clients_.try_emplace(client).first;
    if (place->second.open >= limits_.max_connections_per_client) {
      // try_emplace may just have made this record, so each refusal must drop it again if nothing
      // uses it.
      ForgetIfUnusedLocked(place);
      return false;
    }
    if (counted_ >= limits_.max_connections &&
        !EvictLocked({ConnectionState::kWaiting, ConnectionState::kHandshake,
                      ConnectionState::kHeader, ConnectionState::kBody},
                     victim)) {
      ForgetIfUnusedLocked(place);
      return false;
    }
    // Still valid after an eviction, which erases nothing from clients_ or open_.
    Client& counts = place->second;
    Entry& entry = open_.try_emplace(connection.get()).first->second;
    entry.connection = connection;
    entry.client = client;
    entry.counts = &counts;
    StateList& waiting = counts.by_state[static_cast<std::size_t>(ConnectionState::kWaiting)];
    entry.place = waiting.insert(waiting.end(), &entry);
    CountLocked(client, counts, +1);
  }
  // mu_ is not recursive, so a call from Evict back into this set would deadlock under the lock.
  // The victim is declared outside the locked block so that its last reference cannot be dropped
  // there either.
  if (victim) victim->Evict();
  return true;
}

void ConnectionSet::Remove(const Connection* connection) {
  {
    std::lock_guard lock(mu_);
    auto found = open_.find(connection);
    if (found == open_.end()) return;
    Entry& entry = found->second;
    ReleaseReplyLocked(entry);
    // An evicted entry has already left the counts and sits in the kClosing list; counting it down
    // again would take a slot from another connection.
    if (!entry.evicted) {
      MoveLocked(entry, ConnectionState::kClosing);
      CountLocked(entry.client, *entry.counts, -1);
    }
    entry.counts->by_state[static_cast<std::size_t>(entry.state)].erase(entry.place);
    // Looked up before the erase, which destroys the entry and its client key.
    auto client = clients_.find(entry.client);
    open_.erase(found);
    ForgetIfUnusedLocked(client);
  }
  changed_.notify_all();
}

bool ConnectionSet::Enter(const Connection* connection, ConnectionState state) {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(mu_);
    auto found = open_.find(connection);
    if (found == open_.end() || found->second.evicted) return false;
    // A connection already in its handshake takes no new slot. One that is entering is not yet in
    // a kHandshake list, so it cannot be chosen as its own victim.
    if (state == ConnectionState::kHandshake && found->second.state != state &&
        handshakes_ >= limits_.max_tls_handshakes) {
      EvictLocked({ConnectionState::kHandshake}, victim);
    }
    MoveLocked(found->second, state);
  }
  changed_.notify_all();
  if (victim) victim->Evict();
  return true;
}

bool ConnectionSet::EvictLocked(std::initializer_list<ConnectionState> states,
                                std::shared_ptr<Connection>& victim) {
  // If A has five connections, all busy, and B has three, one of them waiting, A is passed over
  // and B loses the waiting one. The eviction reorders ranks_ and may remove this very rank, so
  // the loop must return right after it.
  for (const Rank& rank : ranks_) {
    Client& counts = clients_.find(rank.client)->second;
    for (ConnectionState state : states) {
      StateList& candidates = counts.by_state[static_cast<std::size_t>(state)];
      if (candidates.empty()) continue;
      victim = EvictEntryLocked(*candidates.front());
      return true;
    }
  }
  return false;
}

std::shared_ptr<Connection> ConnectionSet::EvictEntryLocked(Entry& entry) {
  ReleaseReplyLocked(entry);
  MoveLocked(entry, ConnectionState::kClosing);
  CountLocked(entry.client, *entry.counts, -1);
  entry.evicted = true;
  // Empty when the connection is already on its way out: its slot is free all the same.
  return entry.connection.lock();
}

void ConnectionSet::MoveLocked(Entry& entry, ConnectionState state) {
  if (IsInProgress(entry.state)) --in_progress_;
  if (IsInProgress(state)) ++in_progress_;
  if (entry.state == ConnectionState::kHandshake) --handshakes_;
  if (state == ConnectionState::kHandshake) ++handshakes_;
  StateList& to = entry.counts->by_state[static_cast<std::size_t>(state)];
  // At the end of its new list, even when it stays in the same state: a connection
  // kept alive has been idle since its last reply, not since its first.
  to.splice(to.end(), entry.counts->by_state[static_cast<std::size_t>(entry.state)], entry.place);
  // Set last, because the counters and the splice above need the old state. Splicing keeps
  // entry.place valid for later moves and for the erase in Remove.
  entry.state = state;
}

void ConnectionSet::CountLocked(const ClientGroup& client, Client& counts, int change) {
  // The set is ordered by these values, so the old rank must go before they change. A client with
  // 2 open since 7 leaves as {2, 7} and returns as, say, {3, 12}, behind others that have 3.
  // Clients with no counted connection have no rank.
  if (counts.open > 0) ranks_.erase(Rank{counts.open, counts.since, client});
  counts.open = change > 0 ? counts.open + 1 : counts.open - 1;
  counted_ = change > 0 ? counted_ + 1 : counted_ - 1;
  counts.since = ++rank_clock_;
  if (counts.open > 0) ranks_.insert(Rank{counts.open, counts.since, client});
}

void ConnectionSet::ForgetIfUnusedLocked(std::map<ClientGroup, Client>::iterator client) {
  if (client->second.open != 0) return;
  // Evicted connections no longer count as open but stay in the kClosing list until Remove, and
  // their entries still point to this record.
  for (const StateList& list : client->second.by_state) {
    if (!list.empty()) return;
  }
  clients_.erase(client);
}

bool ConnectionSet::TryHoldReply(const Connection* connection, std::size_t bytes) {
  std::vector<std::shared_ptr<Connection>> victims;
  {
    std::lock_guard lock(mu_);
    auto found = open_.find(connection);
    if (found == open_.end() || found->second.evicted) return false;
    Entry& entry = found->second;
    if (bytes == 0) return true;  // a reply to HEAD, or one without a body
    const std::size_t budget = ReplyBudget(entry, bytes);
    const std::size_t own = entry.counts->reply_bytes;
    // Counts the asking client too, so it is at least 1 and the division below is sound.
    const std::size_t holders = clients_with_replies_ + (own == 0 ? 1 : 0);
    const bool fits = ReplyFitsLocked(entry, bytes, 0);
    // With a limit of 100 KB and 90 KB held by others, a client's first reply of 30 KB goes and
    // brings the total to 120 KB; the next client's large reply must then make room.
    const bool first_below_limit = own == 0 && reply_bytes_ < budget;
    const bool small_within_share = bytes <= kSmallReply && own + bytes <= budget / holders;
    if (!fits && !first_below_limit && !small_within_share &&
        !MakeReplyRoomLocked(entry, bytes, victims)) {
      return false;
    }
    // Reads the totals afresh, since making room may have lowered them. The connection must hold
    // no reply yet: a second hold would overwrite the entry's record of the first.
    if (entry.counts->reply_bytes == 0) ++clients_with_replies_;
    entry.counts->reply_bytes += bytes;
    reply_bytes_ += bytes;
    entry.reply_bytes = bytes;
    entry.reply_place = replies_.insert(replies_.end(), &entry);
  }
  for (const auto& victim : victims) victim->Evict();
  return true;
}

bool ConnectionSet::MakeReplyRoomLocked(const Entry& entry, std::size_t bytes,
                                        std::vector<std::shared_ptr<Connection>>& victims) {
  const std::size_t wanted = entry.counts->reply_bytes + bytes;
  // Chosen first and cut only if that makes room: a reply that cannot go anyway cuts
  // nobody's.
  std::size_t freed = 0;
  std::vector<Entry*> cut;
  std::vector<std::pair<const Client*, std::size_t>> left;  // what each victim still holds
  for (Entry* other : replies_) {
    if (ReplyFitsLocked(entry, bytes, freed)) break;
    if (other->client == entry.client) continue;
    auto victim = std::find_if(left.begin(), left.end(),
                               [&](const auto& held) { return held.first == other->counts; });
    if (victim == left.end())
      victim = left.insert(left.end(), {other->counts, other->counts->reply_bytes});
    // Say the limit is 100 KB, X holds three replies of 30 KB, and Y holds 10 KB and asks for 30
    // KB more. Y would hold 40 KB; X has 90 KB, so its oldest reply is cut, and that is enough. A
    // client down to 30 KB would be spared.
    if (victim->second < wanted) continue;
    victim->second -= other->reply_bytes;
    freed += other->reply_bytes;
    cut.push_back(other);
  }
  if (!ReplyFitsLocked(entry, bytes, freed)) return false;
  // Evicting erases from replies_, so it waits until the walk over that list is done.
  for (Entry* other : cut) {
    if (auto victim = EvictEntryLocked(*other)) victims.push_back(std::move(victim));
  }
  return true;
}

std::size_t ConnectionSet::ReplyBudget(const Entry& entry, std::size_t bytes) const {
  // Room for two such replies to clients holding none, whatever the limit: the two
  // scrapers of a redundant pair, on a host whose exposition is larger than the limit.
  const std::size_t limit = limits_.max_reply_bytes_in_flight;
  // With a limit of 10 MB, a first reply of 8 MB gets a budget of 16 MB and fits beside another of
  // that size.
  return entry.counts->reply_bytes == 0 ? std::max(limit, 2 * bytes) : limit;
}

bool ConnectionSet::ReplyFitsLocked(const Entry& entry, std::size_t bytes,
                                    std::size_t freed) const {
  const std::size_t budget = ReplyBudget(entry, bytes);
  const std::size_t held = reply_bytes_ - freed;
  // The total may exceed this budget, so held is compared first to keep the subtraction from
  // wrapping.
  return held <= budget && bytes <= budget - held;
}

void ConnectionSet::ReleaseReply(const Connection* connection) {
  std::lock_guard lock(mu_);
  auto found = open_.find(connection);
  if (found != open_.end()) ReleaseReplyLocked(found->second);
}

void ConnectionSet::ReleaseReplyLocked(Entry& entry) {
  // Makes a repeated release harmless, as when an evicted connection later calls ReleaseReply or
  // Remove.
  if (!entry.reply_place) return;
  replies_.erase(*entry.reply_place);
  entry.reply_place.reset();
  reply_bytes_ -= entry.reply_bytes;
  entry.counts->reply_bytes -= entry.reply_bytes;
  if (entry.counts->reply_bytes == 0) --clients_with_replies_;
  entry.reply_bytes = 0;
}

std::vector<std::shared_ptr<Connection>> ConnectionSet::BeginClosing() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mu_);
    // Although atomic for closing(), it is set under mu_ so that WaitUntilClosing cannot miss the
    // notification between its test and its sleep.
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

std::size_t ConnectionSet::InProgress() const {
  std::lock_guard lock(mu_);
  return in_progress_;
}

std::size_t ConnectionSet::ReplyBytesHeld() const {
  std::lock_guard lock(mu_);
  return reply_bytes_;
}

std::size_t ConnectionSet::Handshakes() const {
  std::lock_guard lock(mu_);
  return handshakes_;
}

bool ConnectionSet::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // At the deadline the condition is tested once more, and that result is returned.
  return changed_.wait_until(lock, deadline, [&] { return in_progress_ == 0; });
}

}  // namespace vigilon::http

// The open connections of a server: admission under the connection limits, making room
// by closing idle connections, what each connection is doing, the count of requests in
// progress, the memory that requests and replies hold across connections, the worker
// threads, and the start of shutdown. Every per-client limit counts by ClientGroup.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "http/client_group.h"
#include "http/handler.h"
#include "http/server.h"
#include "http/worker_pool.h"

namespace vigilon::http {

class Connection;

// A share of memory held across connections; each holder keeps account of its own part.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  // Adds the bytes unless that would pass the limit.
  bool TryHold(std::size_t bytes);
  void Release(std::size_t bytes);
  std::size_t held() const { return held_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_ = 0;
};

// What a connection is doing, as admission and shutdown see it. The first four are
// idle enough to be closed to make room, in that order: none of them has cost the
// server more than the bytes it read, and a client that stops sending in the middle of
// a request looks the same as one that never sent it.
enum class ConnectionState {
  kWaiting,    // nothing of its next request yet (over TLS, of its handshake either)
  kHandshake,  // in its TLS handshake
  kHeader,     // a request header coming in
  kBody,       // a whole header read, its body coming in
  kBusy,       // the handler and the reply
  kClosing,
};

// A request in progress, as shutdown waits for and Server::ConnectionsInProgress counts.
constexpr bool IsInProgress(ConnectionState state) {
  return state == ConnectionState::kHeader || state == ConnectionState::kBody ||
         state == ConnectionState::kBusy;
}

// What the server and its connections share.
class ConnectionSet {
 public:
  ConnectionSet(Handler handler, Limits limits, WhereToRun where_to_run);

  const Handler& handler() const { return handler_; }
  const Limits& limits() const { return limits_; }
  RunsOn WhereToRun(const IncomingRequest& request) const {
    return where_to_run_ ? where_to_run_(request) : RunsOn::kIoThread;
  }
  WorkerPool& workers() { return workers_; }
  WorkerPool& check_workers() { return check_workers_; }
  MemoryBudget& request_memory() { return request_memory_; }

  // Counts the connection's rendered reply as held until ReleaseReply, or refuses it.
  // The limit of replies in flight holds at least two replies of the size asked for by
  // clients holding none. Beyond it a reply still goes when it is the first of its
  // client while the others hold less than the limit (so the total passes the limit by
  // at most one reply), or when it is small and its client holds no more than its share
  // of the limit (split evenly among the clients holding replies): the health check of
  // a host whose scrape is on the way. Otherwise room is made by closing connections of
  // other clients holding at least as much as this one would, those whose replies have
  // waited longest for their reader first: clients that do not read can only hold up
  // themselves, and clients holding as much as they do. False: no room, or the
  // connection was closed already.
  bool TryHoldReply(const Connection* connection, std::size_t bytes);
  void ReleaseReply(const Connection* connection);

  // Adds a newly accepted connection from the client, in state kWaiting; false once
  // closing, when that client is at its connection limit, or when the server is and no
  // connection is idle enough to make room.
  bool Add(const std::shared_ptr<Connection>& connection, const ClientGroup& client);
  void Remove(const Connection* connection);
  // Records what the connection does now. False when it was closed to make room: it
  // must then close instead. Entering kHandshake with every handshake slot taken makes
  // room by closing another connection's handshake.
  bool Enter(const Connection* connection, ConnectionState state);

  // From here on no connection is added and none goes back to waiting for a request.
  // Returns the connections open at this moment.
  std::vector<std::shared_ptr<Connection>> BeginClosing();
  bool closing() const { return closing_; }
  void WaitUntilClosing();

  // Connections reading a request header or busy with a request.
  std::size_t InProgress() const;
  // Connections in their TLS handshake.
  std::size_t Handshakes() const;
  // Bytes of the replies held by TryHoldReply.
  std::size_t ReplyBytesHeld() const;
  // True when no request is in progress; false if the deadline came first.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  struct Entry;
  struct Client;
  // Connections of one state, oldest first. Entries move between the lists of their
  // client by splicing, which allocates nothing.
  using StateList = std::list<Entry*>;
  static constexpr std::size_t kStates = 6;
  struct Entry {
    std::weak_ptr<Connection> connection;
    ClientGroup client;
    Client* counts = nullptr;  // in clients_, which outlives the entry
    ConnectionState state = ConnectionState::kWaiting;
    bool evicted = false;  // closed to make room: no longer counted, no longer a candidate
    StateList::iterator place;
    std::size_t reply_bytes = 0;
    std::optional<StateList::iterator> reply_place;  // in replies_, while a reply is held
  };
  // The clients in the order in which they give up connections: most connections first,
  // then the one whose count has stood longest.
  struct Rank {
    std::size_t open;
    std::uint64_t since;
    ClientGroup client;
    bool operator<(const Rank& other) const;
  };
  struct Client {
    std::size_t open = 0;  // counted connections
    std::uint64_t since = 0;
    std::array<StateList, kStates> by_state;
    std::size_t reply_bytes = 0;  // held by its connections' replies
  };

  // Frees a slot by taking, from the first client of the rank that has a connection in
  // one of the states, its oldest in the first of the states it has, out of every count;
  // false when there is none. The client first, so that clients that open connections
  // over and over take the place of their own, not of another client's newest that has
  // yet to send its request. The caller closes `victim` (empty if it is closing already)
  // outside the lock.
  bool EvictLocked(std::initializer_list<ConnectionState> states,
                   std::shared_ptr<Connection>& victim);
  // Takes the entry out of every count, as closed to make room; the connection to close
  // outside the lock, empty if it is closing already.
  std::shared_ptr<Connection> EvictEntryLocked(Entry& entry);
  // Whether the reply fits, once replies of others are cut as TryHoldReply says; the
  // connections to close outside the lock go to `victims`.
  bool MakeReplyRoomLocked(const Entry& entry, std::size_t bytes,
                           std::vector<std::shared_ptr<Connection>>& victims);
  // The limit of replies in flight for a reply of `bytes` to the entry's client:
  // Limits::max_reply_bytes_in_flight, or room for two replies that large when the
  // client holds none.
  std::size_t ReplyBudget(const Entry& entry, std::size_t bytes) const;
  // Whether `bytes` more for the entry fit within the limit once `freed` of the bytes
  // held are let go.
  bool ReplyFitsLocked(const Entry& entry, std::size_t bytes, std::size_t freed) const;
  void ReleaseReplyLocked(Entry& entry);
  void MoveLocked(Entry& entry, ConnectionState state);
  void CountLocked(const ClientGroup& client, Client& counts, int change);
  void ForgetIfUnusedLocked(std::map<ClientGroup, Client>::iterator client);

  const Handler handler_;
  const Limits limits_;
  const http::WhereToRun where_to_run_;
  MemoryBudget request_memory_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::atomic<bool> closing_ = false;
  std::size_t in_progress_ = 0;
  std::size_t counted_ = 0;     // connections that hold a slot (not evicted ones)
  std::size_t handshakes_ = 0;  // counted connections in kHandshake
  std::uint64_t rank_clock_ = 0;
  std::unordered_map<const Connection*, Entry> open_;
  std::map<ClientGroup, Client> clients_;
  std::set<Rank> ranks_;
  std::size_t reply_bytes_ = 0;
  std::size_t clients_with_replies_ = 0;
  StateList replies_;  // connections holding a reply, the one held longest first
  // Last members: their threads stop before anything they use goes.
  WorkerPool workers_;
  WorkerPool check_workers_;
};

}  // namespace vigilon::http

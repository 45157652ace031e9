// The open connections of a server: admission under the connection limits, the count of
// requests in progress, the memory that requests and replies hold across connections,
// the worker threads, and the start of shutdown.
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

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

// What the server and its connections share.
class ConnectionSet {
 public:
  ConnectionSet(Handler handler, Limits limits, http::RunsOnWorker runs_on_worker);

  const Handler& handler() const { return handler_; }
  const Limits& limits() const { return limits_; }
  bool ShouldRunOnWorker(const IncomingRequest& request) const {
    return runs_on_worker_ && runs_on_worker_(request);
  }
  WorkerPool& workers() { return workers_; }
  MemoryBudget& request_memory() { return request_memory_; }

  // Counts a rendered reply to the client as held until ReleaseReply. Refused when the
  // replies in flight would pass their limit and the client already holds more than its
  // share of the limit (split evenly among the clients holding replies): clients that do
  // not read can only hold up themselves, and the first reply to any other client still
  // goes.
  bool TryHoldReply(const boost::asio::ip::address& client, std::size_t bytes);
  void ReleaseReply(const boost::asio::ip::address& client, std::size_t bytes);

  // Adds a newly accepted connection from the client; false once closing, or when the
  // server or that client is at its connection limit.
  bool Add(const std::shared_ptr<Connection>& connection, const boost::asio::ip::address& client);
  void Remove(const Connection* connection);

  // From here on no connection is added and none goes back to waiting for a request.
  // Returns the connections open at this moment.
  std::vector<std::shared_ptr<Connection>> BeginClosing();
  bool closing() const { return closing_; }
  void WaitUntilClosing();

  void RequestStarted();
  void RequestEnded();
  std::size_t InProgress() const;
  // True when no request is in progress; false if the deadline came first.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    boost::asio::ip::address client;
  };

  const Handler handler_;
  const Limits limits_;
  const http::RunsOnWorker runs_on_worker_;
  MemoryBudget request_memory_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::atomic<bool> closing_ = false;
  std::size_t in_progress_ = 0;
  std::unordered_map<const Connection*, Entry> open_;
  std::map<boost::asio::ip::address, std::size_t> per_client_;
  std::size_t reply_bytes_ = 0;
  std::map<boost::asio::ip::address, std::size_t> reply_bytes_per_client_;
  // Last member: its threads stop before anything they use goes.
  WorkerPool workers_;
};

}  // namespace vigilon::http

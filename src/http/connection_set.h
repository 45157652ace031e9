// The open connections of a server: admission under the connection limit, the count of
// requests in progress, and the start of shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "http/handler.h"
#include "http/server.h"

namespace vigilon::http {

class Connection;

// What the server and its connections share.
class ConnectionSet {
 public:
  ConnectionSet(Handler handler, Limits limits) : handler_(std::move(handler)), limits_(limits) {}

  const Handler& handler() const { return handler_; }
  const Limits& limits() const { return limits_; }

  // Adds a newly accepted connection; false once closing or full.
  bool Add(const std::shared_ptr<Connection>& connection);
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
  const Handler handler_;
  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::atomic<bool> closing_ = false;
  std::size_t in_progress_ = 0;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> open_;
};

}  // namespace vigilon::http

// A server on a free loopback port for the server tests, serving on a thread of its own.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "http/server.h"

namespace vigilon::http::testing {

// Keeps a Server serving for the lifetime of a test object. The constructor registers the
// listening callback, starts ListenAndServe through std::async and waits up to kWait for the port;
// port() stays 0 if none arrives, so tests check it first. The destructor shuts the server down
// with a one-second deadline.
class RunningServer {
 public:
  static constexpr std::chrono::seconds kWait{5};

  explicit RunningServer(Handler handler, Limits limits = {}, std::string address = "127.0.0.1:0",
                         WhereToRun where_to_run = {}, TlsContextSource tls_contexts = {})
      : server_(std::move(address), std::move(handler), limits, std::move(where_to_run),
                std::move(tls_contexts)) {
    std::promise<int> port;
    auto listening = port.get_future();
    server_.OnListening([&port](int p) { port.set_value(p); });
    result_ = std::async(std::launch::async, [this] { return server_.ListenAndServe(); });
    if (listening.wait_for(kWait) == std::future_status::ready) port_ = listening.get();
  }

  ~RunningServer() {
    server_.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    // Result() takes the value with get(), which leaves the future invalid, and waiting on an
    // invalid future is undefined.
    if (result_.valid()) result_.wait_for(kWait);
  }

  int port() const { return port_; }
  Server& server() { return server_; }
  // What ListenAndServe returned, once it has.
  std::optional<Status> Result() {
    if (result_.wait_for(kWait) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  Server server_;
  std::future<Status> result_;
  int port_ = 0;
};

}  // namespace vigilon::http::testing

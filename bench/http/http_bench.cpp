// Loopback round trips through the HTTP server with a scrape-sized reply.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http/server.h"

namespace {

using vigilon::http::IncomingRequest;
using vigilon::http::ResponseWriter;
using vigilon::http::Server;

// HTTP/1.1 keeps a connection open unless told otherwise, which lets BM_KeepAlive send this again
// on the same socket.
constexpr std::string_view kRequest = "GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n";
// RoundTrip finds the end of a reply from this size, so the handler must send exactly this body.
const std::string kBody(20 * 1024, 'x');

// One server for the whole run.
class BenchServer {
 public:
  // Port 0 lets the kernel pick a free port. The callback is registered before the serving thread
  // starts, and the constructor then blocks until the port arrives, so port() is valid once
  // construction ends.
  BenchServer()
      : server_("127.0.0.1:0", [](ResponseWriter& w, const IncomingRequest&) {
          w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
          w.Write(kBody);
        }) {
    std::promise<int> port;
    auto listening = port.get_future();
    server_.OnListening([&port](int p) { port.set_value(p); });
    serving_ = std::async(std::launch::async, [this] { return server_.ListenAndServe(); });
    port_ = listening.get();
  }
  // The serving thread uses server_, so it has to finish before the members are destroyed.
  ~BenchServer() {
    server_.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    serving_.wait();
  }
  int port() const { return port_; }

 private:
  Server server_;
  std::future<vigilon::Status> serving_;
  int port_ = 0;
};

// Initialising a local static is thread-safe, so benchmark threads that arrive together still
// share one server.
BenchServer& Shared() {
  static BenchServer server;
  return server;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Turns off Nagle's algorithm, so a small request is not held back waiting for an
  // acknowledgement.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends one request and reads the reply up to the end of its known-size body.
bool RoundTrip(int fd, std::string& buffer) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the process.
  if (send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != ssize_t(kRequest.size())) {
    return false;
  }
  buffer.clear();
  char chunk[65536];
  size_t header_end = std::string::npos;
  // With the blank line found at offset 150, reading goes on until 150 + 4 + 20,480 = 20,634 bytes
  // are in. Stopping earlier would leave part of this reply to be read as the next one.
  while (header_end == std::string::npos || buffer.size() < header_end + 4 + kBody.size()) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, size_t(n));
    // Searches the whole buffer, so a terminator split across two reads is found.
    if (header_end == std::string::npos) header_end = buffer.find("\r\n\r\n");
  }
  return true;
}

// Each benchmark thread runs this function and so has a connection of its own, opened before
// timing starts.
void BM_KeepAlive(benchmark::State& state) {
  int fd = Connect(Shared().port());
  std::string buffer;
  for (auto _ : state) {
    if (!RoundTrip(fd, buffer)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used because the server works on other threads, which the client's CPU time does
// not include.
BENCHMARK(BM_KeepAlive)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Connecting and closing are inside the timed loop, unlike in BM_KeepAlive.
void BM_ConnectionPerRequest(benchmark::State& state) {
  std::string buffer;
  for (auto _ : state) {
    int fd = Connect(Shared().port());
    if (fd < 0 || !RoundTrip(fd, buffer)) {
      state.SkipWithError("request failed");
      if (fd >= 0) close(fd);
      break;
    }
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionPerRequest)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

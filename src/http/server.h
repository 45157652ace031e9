// HTTP/1.x server: listens on one address, hands every request to one handler, and
// shuts down gracefully with a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/handler.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace vigilon::http {

// Protection against clients that misbehave or never finish.
struct Limits {
  // Request line and header fields together; more gets 431 and the connection closes.
  std::size_t max_header_bytes = 1 << 20;
  // Header fields of one request; more gets 431 and the connection closes. Each field
  // costs far more memory than its bytes on the wire, so the byte limit alone would let
  // a request of tiny fields hold many times the header limit.
  std::size_t max_header_fields = 100;
  // Memory that requests being read may hold across all connections, beyond a small
  // allowance each that ordinary requests fit in: a request needing more while the
  // others hold this much gets 431 and the connection closes.
  std::size_t max_request_memory_total = 64 << 20;
  // Request bodies are read and dropped; a longer one gets 413 and the connection closes.
  std::size_t max_body_bytes = 1 << 20;
  // Connections beyond this many are accepted and closed at once, unless an idle one can
  // make room: one that has sent nothing (no request yet, or none since its last reply),
  // or else one still in its TLS handshake, its request header or its body. The one
  // that goes is the oldest of the client address holding the most connections, so that
  // a few addresses holding every slot lose their own. Never more than the process's
  // file descriptors allow (its soft limit is raised towards the hard one for them).
  std::size_t max_connections = 4096;
  // The same for the connections of one client (IPv6: of one /64, ClientGroup), so
  // that one client cannot take every connection.
  std::size_t max_connections_per_client = 1024;
  // Rendered replies not yet handed to the kernel, across all connections, as clients
  // that do not read leave them, or room for two replies of the size asked for by a
  // client holding none if that is more. The total passes this by one reply at most (and by a few
  // KiB per connection for small replies); a reply that does not fit closes connections of clients
  // holding as much to make room, or gets 503 with Retry-After (ConnectionSet::TryHoldReply).
  std::size_t max_reply_bytes_in_flight = 64 << 20;
  // TLS handshakes under way at once; each holds about 90 KB until it is done. One more
  // takes the place of the oldest of the client address with the most connections.
  // Until its first bytes arrive, a TLS connection holds no TLS state at all.
  std::size_t max_tls_handshakes = 256;
  // Threads for the handlers that run off the I/O threads, for RunsOn::kWorker and for
  // RunsOn::kCheckWorker each; 0: DefaultWorkerThreads().
  std::size_t worker_threads = 0;
  // A new connection's TLS handshake and first request header, from the accept; a later
  // request's header, from its first byte. Prometheus and curl send the header at once
  // after connecting (in one packet), and Prometheus gives up on a scrape after its
  // scrape_timeout (10 s by default): a header that takes longer serves nobody, while a
  // connection that holds a slot without sending one is closed soon.
  std::chrono::seconds header_timeout{10};
  // Wait for the first byte of the next request on a kept-alive connection.
  std::chrono::seconds idle_timeout{120};
  // Reading a request's body, from the end of its header.
  std::chrono::seconds read_timeout{60};
  // Sending one reply to a client that does not read it.
  std::chrono::seconds write_timeout{60};
};

// The TLS context for each new connection; called on an I/O thread at every accept.
using TlsContextSource = std::function<std::shared_ptr<boost::asio::ssl::context>()>;

// What ListenAndServe returns after Shutdown: "http: Server closed".
bool IsServerClosed(const Status& status);

class Server {
 public:
  // With `tls_contexts`, every connection begins with a TLS handshake, bounded by the
  // header timeout; without, the server speaks plain HTTP. Without `where_to_run`, every
  // handler runs on the I/O threads.
  Server(std::string address, Handler handler, Limits limits = {}, WhereToRun where_to_run = {},
         TlsContextSource tls_contexts = {});
  // Makes a ListenAndServe running on another thread return, waits for that, then stops
  // serving at once: connections still open are cut.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on "host:port" (empty host: every interface; IPv6 literal in brackets) and
  // serves on a small pool of I/O threads until Shutdown. Returns the listen error
  // ("listen tcp 127.0.0.1:8080: bind: address already in use"), or the shut-down
  // result once Shutdown has begun (also when Shutdown came first). Call it once.
  Status ListenAndServe();

  // Closes the listener and the idle connections at once, then waits until the requests
  // in progress are answered (a connection is in progress from the first byte of a
  // request until its reply is sent). Returns "context deadline exceeded" if the deadline
  // passes first; those connections are then left to the destructor. Safe to call from
  // any thread but the server's own, before, during or after ListenAndServe.
  Status Shutdown(std::chrono::steady_clock::time_point deadline);

  // Called once the socket listens, with the port it got (useful with port 0).
  void OnListening(std::function<void(int port)> callback);

  // Connections with a request in progress, as Shutdown counts them.
  std::size_t ConnectionsInProgress() const;
  // TLS handshakes under way, as Limits::max_tls_handshakes counts them.
  std::size_t HandshakesInProgress() const;
  // Request memory charged to the shared limit (Limits::max_request_memory_total).
  std::size_t RequestMemoryCharged() const;
  // Rendered replies in flight, as Limits::max_reply_bytes_in_flight counts them.
  std::size_t ReplyBytesHeld() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vigilon::http

#include "http/server.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/system_call.h"
#include "http/connection.h"
#include "http/listener.h"

namespace vigilon::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kServerClosed = "http: Server closed";
// Repeated accept errors wait 5, 10, 20 ms and so on up to 640 ms, then 1000 ms each time, as 1280
// is cut to the maximum. A successful accept starts the series over.
constexpr std::chrono::milliseconds kFirstAcceptDelay{5};
constexpr std::chrono::milliseconds kMaxAcceptDelay{1000};

// hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 2; 16
// cores give 4.
unsigned IoThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// Descriptors left for everything but connections: the listener, the diagnostic log, the
// followed file or the journal's files, the state file, certificate reloads.
constexpr rlim_t kDescriptorsKept = 256;

// The connection limit that the process's descriptors allow. Raises the soft limit
// towards the hard one as far as the connections need (systemd starts services with a
// soft limit of 1,024): past the soft limit, accepting fails for everyone, and no idle
// connection can be closed to make room.
Limits WithinDescriptors(Limits limits) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return limits;
  const rlim_t needed = limits.max_connections + kDescriptorsKept;
  if (limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(limit.rlim_max, needed);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur < needed) {
    limits.max_connections = limit.rlim_cur > 2 * kDescriptorsKept
                                 ? limit.rlim_cur - kDescriptorsKept
                                 : limit.rlim_cur / 2;
  }
  return limits;
}

std::string DurationText(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return fmt::format("{}s", delay.count() / 1000);
  return fmt::format("{}ms", delay.count());
}

}  // namespace

bool IsServerClosed(const Status& status) { return status && status->message() == kServerClosed; }

class Server::Impl {
 public:
  Impl(std::string address, Handler handler, Limits limits, WhereToRun where_to_run,
       TlsContextSource tls_contexts)
      : address_(std::move(address)),
        tls_contexts_(std::move(tls_contexts)),
        connections_(std::move(handler), WithinDescriptors(limits), std::move(where_to_run)) {}

  ~Impl() {
    // A ListenAndServe still running on another thread returns before anything goes.
    connections_.BeginClosing();
    {
      std::unique_lock lock(mu_);
      serve_ended_.wait(lock, [&] { return serving_ == 0; });
    }
    io_.stop();
    for (auto& thread : threads_) thread.join();
    // Requests waiting for a worker own their connections, whose sockets belong to io_.
    connections_.workers().Stop();
    connections_.check_workers().Stop();
  }

  Status ListenAndServe() {
    {
      std::lock_guard lock(mu_);
      ++serving_;
    }
    Status result = Serve();
    std::lock_guard lock(mu_);
    --serving_;
    serve_ended_.notify_all();  // under the lock: the destructor may go on once it is free
    return result;
  }

  Status Shutdown(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<Connection>> open;
    // Shared with the posted handler, which may run after this call has given up at its deadline.
    auto listener_closed = std::make_shared<std::promise<void>>();
    auto listener_closed_future = listener_closed->get_future();
    {
      std::lock_guard lock(mu_);
      // Done under the same lock as Serve's check of closing(): either Serve sees the closing set
      // and does not listen, or this call sees its acceptor and closes it.
      open = connections_.BeginClosing();
      if (acceptor_) {
        // The acceptor belongs to its strand; close it there and wait for that.
        asio::post(acceptor_->get_executor(), [this, listener_closed] {
          boost::system::error_code ignored;
          acceptor_->close(ignored);
          retry_timer_->cancel();
          listener_closed->set_value();
        });
      } else {
        listener_closed->set_value();
      }
    }
    for (const auto& connection : open) connection->CloseIfIdle();
    // Holding these references through the wait would keep finished connections and their sockets
    // alive until it ends.
    open.clear();
    if (listener_closed_future.wait_until(deadline) != std::future_status::ready ||
        !connections_.WaitIdle(deadline)) {
      return vigilon::Error("context deadline exceeded");
    }
    return std::nullopt;
  }

  void OnListening(std::function<void(int)> callback) {
    std::lock_guard lock(mu_);
    on_listening_ = std::move(callback);
  }

  std::size_t InProgress() const { return connections_.InProgress(); }
  std::size_t Handshakes() const { return connections_.Handshakes(); }
  std::size_t RequestMemoryCharged() { return connections_.request_memory().held(); }
  std::size_t ReplyBytesHeld() const { return connections_.ReplyBytesHeld(); }

 private:
  Status Serve() {
    std::function<void(int)> on_listening;
    int port = 0;
    {
      std::lock_guard lock(mu_);
      if (connections_.closing()) return vigilon::Error(std::string(kServerClosed));
      if (acceptor_) return vigilon::Error("http: ListenAndServe called twice");
      auto listener = OpenListener(asio::make_strand(io_), address_);
      // A failed listen leaves acceptor_ empty, so ListenAndServe can be tried again; after a
      // success a second call is refused.
      if (!listener) return listener.error();
      acceptor_.emplace(std::move(*listener));
      retry_timer_.emplace(acceptor_->get_executor());
      port = acceptor_->local_endpoint().port();
      listening_text_ = EndpointText(acceptor_->local_endpoint());
      // The first accept is started before the threads, because run() returns at once when the
      // context has no work.
      Accept();
      for (unsigned i = 0; i < IoThreadCount(); ++i) threads_.emplace_back([this] { RunIo(); });
      on_listening = on_listening_;
    }
    // Called without mu_, so that the callback may use methods that lock it.
    if (on_listening) on_listening(port);
    connections_.WaitUntilClosing();
    return vigilon::Error(std::string(kServerClosed));
  }

  // Runs handlers until the server stops; an exception escaping a handler costs that one
  // connection, not the process.
  void RunIo() {
    for (;;) {
      try {
        // After an exception run() may be called again without restarting the context; it returns
        // normally once stopped or out of work.
        io_.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "http: unexpected error: %s\n", e.what());
      }
    }
  }

  void Accept() {
    // Each new socket gets a strand of its own, so handlers run through it do not overlap, while
    // different connections can use different threads.
    acceptor_->async_accept(asio::make_strand(io_),
                            [this](boost::system::error_code ec, tcp::socket socket) {
                              OnAccept(ec, std::move(socket));
                            });
  }

  void OnAccept(const boost::system::error_code& ec, tcp::socket socket) {
    if (!acceptor_->is_open()) return;
    if (ec) {
      // Out of file descriptors and the like: wait instead of spinning on the listener.
      accept_delay_ = accept_delay_.count() == 0 ? kFirstAcceptDelay
                                                 : std::min(accept_delay_ * 2, kMaxAcceptDelay);
      std::fprintf(stderr, "http: Accept error: accept tcp %s: %s; retrying in %s\n",
                   listening_text_.c_str(), ErrnoText(ec.value()).c_str(),
                   DurationText(accept_delay_).c_str());
      retry_timer_->expires_after(accept_delay_);
      retry_timer_->async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec && acceptor_->is_open()) Accept();
      });
      return;
    }
    accept_delay_ = {};
    std::shared_ptr<Connection> connection;
    if (tls_contexts_) {
      connection =
          std::make_shared<TlsConnection>(std::move(socket), connections_, tls_contexts_());
    } else {
      connection = std::make_shared<PlainConnection>(std::move(socket), connections_);
    }
    // Beyond the connection limits, or while shutting down, the socket closes with it.
    if (connections_.Add(connection, connection->group())) connection->Start();
    Accept();
  }

  const std::string address_;
  const TlsContextSource tls_contexts_;
  // Guards serving_, on_listening_ and the creation of the acceptor and its timer. From then on
  // accepting, retrying and closing run on the acceptor's strand without this lock.
  std::mutex mu_;
  std::condition_variable serve_ended_;
  int serving_ = 0;  // ListenAndServe calls not yet returned
  std::function<void(int)> on_listening_;
  // Connections refer to this set, so it outlives the I/O context that owns them.
  ConnectionSet connections_;
  asio::io_context io_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> retry_timer_;
  std::string listening_text_;  // the bound address, for accept errors
  std::chrono::milliseconds accept_delay_{0};
  std::vector<std::thread> threads_;
};

Server::Server(std::string address, Handler handler, Limits limits, WhereToRun where_to_run,
               TlsContextSource tls_contexts)
    : impl_(std::make_unique<Impl>(
          std::move(address),
          handler ? std::move(handler)
                  : Handler([](ResponseWriter& w, const IncomingRequest&) { NotFound(w); }),
          limits, std::move(where_to_run), std::move(tls_contexts))) {}

Server::~Server() = default;

Status Server::ListenAndServe() { return impl_->ListenAndServe(); }

Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->Shutdown(deadline);
}

void Server::OnListening(std::function<void(int port)> callback) {
  impl_->OnListening(std::move(callback));
}

std::size_t Server::ConnectionsInProgress() const { return impl_->InProgress(); }

std::size_t Server::HandshakesInProgress() const { return impl_->Handshakes(); }

std::size_t Server::RequestMemoryCharged() const { return impl_->RequestMemoryCharged(); }

std::size_t Server::ReplyBytesHeld() const { return impl_->ReplyBytesHeld(); }

}  // namespace vigilon::http

#include "http/connection.h"

#include <fmt/format.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "common/ascii.h"
#include "http/reply_buffer.h"

namespace vigilon::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr std::size_t kReadChunk = 4096;
// Largest read while a long header comes in.
constexpr std::size_t kHeaderReadChunk = 64 * 1024;
// Request memory of one connection that is not charged to the shared budget: room for
// any ordinary request, so that requests holding the budget cannot lock out the rest.
constexpr std::size_t kRequestMemoryAllowance = 16 * 1024;
constexpr std::chrono::seconds kLingerTime{1};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kPlainHttpOnTlsPort =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 48\r\nConnection: close\r\n\r\n"
    "Client sent an HTTP request to an HTTPS server.\n";

// "Mon, 02 Jan 2006 15:04:05 GMT", independent of the locale.
std::string HttpDate(std::chrono::system_clock::time_point when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// Header values must not end the header early.
std::string SafeValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

bool IsFramingField(std::string_view name) {
  return EqualsIgnoringAsciiCase(name, "Content-Length") ||
         EqualsIgnoringAsciiCase(name, "Transfer-Encoding") ||
         EqualsIgnoringAsciiCase(name, "Connection");
}

// IPv4 clients of a dual-stack listener arrive as ::ffff:a.b.c.d.
asio::ip::address ClientAddress(const asio::ip::tcp::socket& socket) {
  beast::error_code ec;
  asio::ip::address address = socket.remote_endpoint(ec).address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// Capacity a flat buffer of `size` bytes in `capacity` grows to when asked for `more`.
std::size_t GrownCapacity(std::size_t size, std::size_t capacity, std::size_t more,
                          std::size_t max) {
  if (capacity - size >= more) return capacity;
  return std::min(max, std::max(2 * size, size + more));
}

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

template <class Stream>
StreamConnection<Stream>::StreamConnection(asio::ip::tcp::socket socket, ConnectionSet& set,
                                           std::shared_ptr<asio::ssl::context> tls_context)
    : set_(set),
      tls_context_(std::move(tls_context)),
      tcp_(std::move(socket)),
      client_(ClientAddress(tcp_.socket())),
      group_(ClientGroup::Of(client_)) {
  // Room for a full header plus what a client may pipeline behind it.
  buffer_.max_size(set_.limits().max_header_bytes + 64 * 1024);
}

template <class Stream>
StreamConnection<Stream>::~StreamConnection() {
  set_.request_memory().Release(request_charge_);
  set_.Remove(this);  // with the reply it still holds
}

template <class Stream>
void StreamConnection<Stream>::Start() {
  asio::dispatch(tcp_.get_executor(), [self = this->shared_from_this()] {
    // The timer of tcp_ holds this deadline for the TLS handshake and the first header.
    self->tcp_.expires_after(self->set_.limits().header_timeout);
    if constexpr (kTls) {
      self->AwaitClientHello();
    } else {
      self->AwaitRequest(Turn::kFirst);
    }
  });
}

// Waits for the client's first bytes without reading them, so that the TLS state (tens
// of kilobytes) is made only for a client that has begun its handshake.
template <class Stream>
void StreamConnection<Stream>::AwaitClientHello() {
  if constexpr (kTls) {
    hello_timer_.emplace(tcp_.get_executor(), set_.limits().header_timeout);
    hello_timer_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->Close();
    });
    tcp_.socket().async_wait(asio::socket_base::wait_read,
                             [self = this->shared_from_this()](beast::error_code ec) {
                               self->hello_timer_.reset();
                               if (ec || self->state_ == ConnectionState::kClosing) {
                                 self->Close();
                                 return;
                               }
                               self->Handshake();
                             });
  }
}

// The handshake has what is left of the header timeout; until it is done the connection
// is not in progress, so shutdown closes it.
template <class Stream>
void StreamConnection<Stream>::Handshake() {
  if constexpr (kTls) {
    if (set_.closing() || !SetState(ConnectionState::kHandshake)) {
      Close();
      return;
    }
    tls_.emplace(tcp_, *tls_context_);
    tls_->async_handshake(asio::ssl::stream_base::server,
                          [self = this->shared_from_this()](beast::error_code ec) {
                            if (ec) {
                              self->OnHandshakeError(ec);
                              return;
                            }
                            self->AwaitRequest(Turn::kFirst);
                          });
  }
}

// A client that speaks plain HTTP to the TLS port gets a short plain reply instead of
// a silent close; every other failed handshake just closes.
template <class Stream>
void StreamConnection<Stream>::OnHandshakeError(const beast::error_code& ec) {
  if (ec.category() != asio::error::get_ssl_category() ||
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) != SSL_R_HTTP_REQUEST) {
    Close();
    return;
  }
  SetState(ConnectionState::kClosing);
  tcp_.expires_after(set_.limits().write_timeout);
  asio::async_write(
      tcp_, asio::buffer(kPlainHttpOnTlsPort),
      [self = this->shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
}

template <class Stream>
void StreamConnection<Stream>::CloseIfIdle() {
  asio::post(tcp_.get_executor(), [self = this->shared_from_this()] {
    if (!IsInProgress(self->state_)) self->Close();
  });
}

template <class Stream>
void StreamConnection<Stream>::Evict() {
  asio::post(tcp_.get_executor(), [self = this->shared_from_this()] { self->Close(); });
}

template <class Stream>
bool StreamConnection<Stream>::SetState(ConnectionState state) {
  state_ = state;
  return set_.Enter(this, state);
}

template <class Stream>
bool StreamConnection<Stream>::ChargeRequestMemory(std::size_t bytes) {
  const std::size_t wanted = bytes > kRequestMemoryAllowance ? bytes - kRequestMemoryAllowance : 0;
  if (wanted > request_charge_ && !set_.request_memory().TryHold(wanted - request_charge_)) {
    return false;
  }
  if (wanted < request_charge_) set_.request_memory().Release(request_charge_ - wanted);
  request_charge_ = wanted;
  return true;
}

// Waits for the first byte of the next request; only then does the connection count as
// in progress, so that shutdown can close connections that merely sit open.
template <class Stream>
void StreamConnection<Stream>::AwaitRequest(Turn turn) {
  if (set_.closing() || !SetState(ConnectionState::kWaiting)) {
    Close();
    return;
  }
  if (buffer_.size() > 0) {
    BeginRequest(turn);
    return;
  }
  // An idle connection keeps no memory from a large request.
  if (buffer_.capacity() > kReadChunk) buffer_.shrink_to_fit();
  ChargeRequestMemory(buffer_.capacity());
  if (turn == Turn::kKeptAlive) tcp_.expires_after(set_.limits().idle_timeout);
  stream().async_read_some(buffer_.prepare(kReadChunk), [self = this->shared_from_this(), turn](
                                                            beast::error_code ec, std::size_t n) {
    if (ec) {
      self->Close();
      return;
    }
    self->buffer_.commit(n);
    self->BeginRequest(turn);
  });
}

template <class Stream>
void StreamConnection<Stream>::BeginRequest(Turn turn) {
  if (!SetState(ConnectionState::kHeader)) {
    Close();
    return;
  }
  parser_.emplace(set_.limits().max_header_fields);
  parser_->header_limit(set_.limits().max_header_bytes);
  parser_->body_limit(set_.limits().max_body_bytes);
  parser_->request().client = client_;
  if (turn == Turn::kKeptAlive) tcp_.expires_after(set_.limits().header_timeout);
  ParseHeader();
}

// Reads the header with our own loop rather than Beast's, so that every growth of the
// buffer is charged to the shared request memory first.
template <class Stream>
void StreamConnection<Stream>::ParseHeader() {
  beast::error_code ec = bhttp::error::need_more;
  if (buffer_.size() > 0) {
    ec = {};
    buffer_.consume(parser_->put(buffer_.data(), ec));
  }
  if (ec == bhttp::error::need_more) {
    ReadMoreHeader();
    return;
  }
  if (ec) {
    OnReadError(ec);
    return;
  }
  if (!SetState(parser_->is_done() ? ConnectionState::kBusy : ConnectionState::kBody)) {
    Close();
    return;
  }
  // The header now lives in the parsed request; a large buffer for it goes.
  if (buffer_.capacity() > kRequestMemoryAllowance) buffer_.shrink_to_fit();
  if (!ChargeRequestMemory(buffer_.capacity() + parser_->held_bytes())) {
    ReplyError(431);
  } else {
    OnHeader();
  }
}

template <class Stream>
void StreamConnection<Stream>::ReadMoreHeader() {
  const std::size_t room = buffer_.max_size() - buffer_.size();
  const std::size_t more = std::min(room, kHeaderReadChunk);
  if (more == 0 || !ChargeRequestMemory(GrownCapacity(buffer_.size(), buffer_.capacity(), more,
                                                      buffer_.max_size()))) {
    ReplyError(431);
    return;
  }
  stream().async_read_some(buffer_.prepare(more),
                           [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                             if (ec) {
                               self->Close();  // the client went away or timed out
                               return;
                             }
                             self->buffer_.commit(n);
                             self->ParseHeader();
                           });
}

template <class Stream>
void StreamConnection<Stream>::OnHeader() {
  if (parser_->is_done()) {
    Respond();
    return;
  }
  if (parser_->version() == 11 &&
      EqualsIgnoringAsciiCase(parser_->request().headers.Get("Expect"), "100-continue")) {
    tcp_.expires_after(set_.limits().write_timeout);
    asio::async_write(stream(), asio::buffer(kContinue),
                      [self = this->shared_from_this()](beast::error_code write_ec, std::size_t) {
                        if (write_ec) {
                          self->Close();
                          return;
                        }
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

template <class Stream>
void StreamConnection<Stream>::ReadBody() {
  tcp_.expires_after(set_.limits().read_timeout);
  bhttp::async_read(stream(), buffer_, *parser_,
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->OnReadError(ec);
                        return;
                      }
                      if (!self->SetState(ConnectionState::kBusy)) {
                        self->Close();
                        return;
                      }
                      self->Respond();
                    });
}

template <class Stream>
void StreamConnection<Stream>::OnReadError(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    ReplyError(431);
  } else if (ec == bhttp::error::body_limit) {
    ReplyError(413);
  } else if (IsParseError(ec)) {
    ReplyError(400);
  } else {
    Close();  // the client went away or timed out
  }
}

template <class Stream>
void StreamConnection<Stream>::Respond() {
  switch (set_.WhereToRun(parser_->request())) {
    case RunsOn::kIoThread:
      break;
    case RunsOn::kWorker:
      RespondOnWorker(set_.workers());
      return;
    case RunsOn::kCheckWorker:
      RespondOnWorker(set_.check_workers());
      return;
  }
  BufferedWriter writer;
  if (auto panic = RunHandler(writer)) {
    ReportPanic(*panic);
    Close();
    return;
  }
  if (!HoldReply(writer)) {
    ReplyError(503);
    return;
  }
  Reply(writer);
}

// The handler runs on a worker thread; the reply goes back to this connection's strand.
// Meanwhile nothing else touches the parsed request or the reply charge: the connection
// reads nothing more until the reply is sent, and shutdown leaves a connection in
// progress alone. The reply is counted as held before it leaves the worker, so that
// replies waiting for a busy I/O thread are bounded like those waiting for their client.
template <class Stream>
void StreamConnection<Stream>::RespondOnWorker(WorkerPool& workers) {
  const bool queued = workers.TryPost(group_, [self = this->shared_from_this()] {
    auto writer = std::make_shared<BufferedWriter>();
    std::optional<std::string> panic = self->RunHandler(*writer);
    const bool held = !panic && self->HoldReply(*writer);
    if (!held) writer->DropBody();
    asio::post(self->tcp_.get_executor(), [self, writer, held, panic = std::move(panic)] {
      if (panic) {
        self->ReportPanic(*panic);
        self->Close();
      } else if (!held) {
        self->ReplyError(503);
      } else {
        self->Reply(*writer);
      }
    });
  });
  if (!queued) ReplyError(503);
}

template <class Stream>
std::optional<std::string> StreamConnection<Stream>::RunHandler(BufferedWriter& writer) {
  try {
    set_.handler()(writer, parser_->request());
    return std::nullopt;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

template <class Stream>
void StreamConnection<Stream>::Reply(BufferedWriter& writer) {
  const bool keep_alive = parser_->keep_alive() && !set_.closing();
  const bool head_only = parser_->method() == bhttp::verb::head;
  try {
    BuildResponse(parser_->version(), writer);
  } catch (const std::exception&) {
    // Beast refuses header fields over 64 KiB, such as a redirect to a huge path.
    ReplyError(500);
    return;
  }
  parser_.reset();
  ChargeRequestMemory(buffer_.capacity());  // the parsed request is gone
  Send(head_only, keep_alive);
}

// The reply stays in memory until the client has taken it: counts it as held, or says
// there is no room for it.
template <class Stream>
bool StreamConnection<Stream>::HoldReply(const BufferedWriter& writer) {
  const std::size_t bytes = parser_->method() == bhttp::verb::head ? 0 : writer.body_size();
  if (!set_.TryHoldReply(this, bytes)) return false;
  reply_held_ = true;
  return true;
}

template <class Stream>
void StreamConnection<Stream>::ReleaseReply() {
  if (std::exchange(reply_held_, false)) set_.ReleaseReply(this);
}

template <class Stream>
void StreamConnection<Stream>::BuildResponse(int version, BufferedWriter& writer) {
  int status = writer.status();
  ClearResponse();
  response_.version(static_cast<unsigned>(version));
  response_.result(static_cast<unsigned>(status));
  for (const auto& [name, value] : writer.Header().fields()) {
    if (!IsFramingField(name))
      response_.insert(beast::string_view(name.data(), name.size()), SafeValue(value));
  }
  if (!writer.Header().Has("Date")) {
    response_.set(bhttp::field::date, HttpDate(std::chrono::system_clock::now()));
  }
  if (status >= 200 && status != 204 && status != 304) {
    response_.body() = writer.TakeBody();
    response_.content_length(response_.body().size());
  }
}

// A handler threw: the client gets no reply, the server goes on.
template <class Stream>
void StreamConnection<Stream>::ReportPanic(const std::string& what) {
  beast::error_code ignored;
  auto peer = tcp_.socket().remote_endpoint(ignored);
  std::fprintf(stderr, "http: panic serving %s:%u: %s\n", peer.address().to_string().c_str(),
               peer.port(), what.c_str());
}

template <class Stream>
void StreamConnection<Stream>::Send(bool head_only, bool keep_alive) {
  response_.keep_alive(keep_alive);
  serializer_.emplace(response_);
  tcp_.expires_after(set_.limits().write_timeout);
  auto done = [self = this->shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
    self->serializer_.reset();
    self->ClearResponse();
    self->ReleaseReply();
    if (ec) {
      self->Close();
    } else if (keep_alive) {
      self->AwaitRequest(Turn::kKeptAlive);
    } else {
      self->Linger();
    }
  };
  if (head_only) {
    bhttp::async_write_header(stream(), *serializer_, std::move(done));
  } else {
    bhttp::async_write(stream(), *serializer_, std::move(done));
  }
}

// Resetting the response by assignment would keep the body's buffer, a whole rendered
// reply, for as long as the connection stays open: std::string's move assignment from an
// empty string reuses the buffer it already has. The buffer goes back to be kept for the
// next large reply, or is freed.
template <class Stream>
void StreamConnection<Stream>::ClearResponse() {
  GiveBackReplyBuffer(std::move(response_.body()));
  std::string().swap(response_.body());
  response_ = {};
}

// Replies to a request that could not be read or served, then closes the connection.
template <class Stream>
void StreamConnection<Stream>::ReplyError(int status) {
  if (!SetState(ConnectionState::kBusy)) {
    Close();
    return;
  }
  parser_.reset();
  // Nothing more is read from this connection: what it holds of requests goes now, not
  // after the lingering close.
  buffer_.consume(buffer_.size());
  buffer_.shrink_to_fit();
  ChargeRequestMemory(0);
  ClearResponse();
  ReleaseReply();
  response_.version(11);
  response_.result(static_cast<unsigned>(status));
  response_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  // No room for the reply, or its worker queue full: both pass within moments.
  if (status == 503) response_.set(bhttp::field::retry_after, "1");
  response_.body() = fmt::format("{} {}", status,
                                 View(bhttp::obsolete_reason(static_cast<bhttp::status>(status))));
  response_.content_length(response_.body().size());
  Send(false, false);
}

// Closes our side, then reads and drops what the client still sends for a short while,
// so that the reply is not lost to a reset caused by unread input. Over TLS the close
// is announced (close_notify) and the client's answer awaited for the same while.
template <class Stream>
void StreamConnection<Stream>::Linger() {
  SetState(ConnectionState::kClosing);
  if constexpr (kTls) {
    tcp_.expires_after(kLingerTime);
    tls_->async_shutdown([self = this->shared_from_this()](beast::error_code) { self->Close(); });
    return;
  }
  beast::error_code ignored;
  tcp_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  tcp_.expires_after(kLingerTime);
  Drain();
}

template <class Stream>
void StreamConnection<Stream>::Drain() {
  // Read into room that is never committed: what comes is dropped.
  stream().async_read_some(buffer_.prepare(kReadChunk),
                           [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                               self->Close();
                               return;
                             }
                             self->Drain();
                           });
}

template <class Stream>
void StreamConnection<Stream>::Close() {
  SetState(ConnectionState::kClosing);
  if constexpr (kTls) {
    if (hello_timer_) hello_timer_->cancel();
  }
  beast::error_code ignored;
  tcp_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  tcp_.close();
}

template class StreamConnection<beast::tcp_stream>;
template class StreamConnection<beast::ssl_stream<beast::tcp_stream&>>;

}  // namespace vigilon::http

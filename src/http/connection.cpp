#include "http/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <ctime>
#include <exception>

#include "common/ascii.h"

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

Connection::Connection(asio::ip::tcp::socket socket, ConnectionSet& set)
    : set_(set), stream_(std::move(socket)), client_(ClientAddress(stream_.socket())) {
  // Room for a full header plus what a client may pipeline behind it.
  buffer_.max_size(set_.limits().max_header_bytes + 64 * 1024);
}

Connection::~Connection() {
  if (phase_ == Phase::kInProgress) set_.RequestEnded();
  set_.request_memory().Release(request_charge_);
  ReleaseReply();
  set_.Remove(this);
}

void Connection::Start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->AwaitRequest(); });
}

void Connection::CloseIfIdle() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ != Phase::kInProgress) self->Close();
  });
}

void Connection::SetPhase(Phase phase) {
  if (phase == Phase::kInProgress && phase_ != Phase::kInProgress) set_.RequestStarted();
  if (phase != Phase::kInProgress && phase_ == Phase::kInProgress) set_.RequestEnded();
  phase_ = phase;
}

bool Connection::ChargeRequestMemory(std::size_t bytes) {
  const std::size_t wanted = bytes > kRequestMemoryAllowance ? bytes - kRequestMemoryAllowance : 0;
  if (wanted > request_charge_ && !set_.request_memory().TryHold(wanted - request_charge_)) {
    return false;
  }
  if (wanted < request_charge_) set_.request_memory().Release(request_charge_ - wanted);
  request_charge_ = wanted;
  return true;
}

// Waits for the first byte of the next request; only then does the connection count as
// busy, so that shutdown can close connections that merely sit open.
void Connection::AwaitRequest() {
  SetPhase(Phase::kIdle);
  if (set_.closing()) {
    Close();
    return;
  }
  if (buffer_.size() > 0) {
    BeginRequest();
    return;
  }
  // An idle connection keeps no memory from a large request.
  if (buffer_.capacity() > kReadChunk) buffer_.shrink_to_fit();
  ChargeRequestMemory(buffer_.capacity());
  stream_.expires_after(set_.limits().idle_timeout);
  stream_.async_read_some(buffer_.prepare(kReadChunk),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) {
                              self->Close();
                              return;
                            }
                            self->buffer_.commit(n);
                            self->BeginRequest();
                          });
}

void Connection::BeginRequest() {
  SetPhase(Phase::kInProgress);
  parser_.emplace(set_.limits().max_header_fields);
  parser_->header_limit(set_.limits().max_header_bytes);
  parser_->body_limit(set_.limits().max_body_bytes);
  stream_.expires_after(set_.limits().read_timeout);
  ParseHeader();
}

// Reads the header with our own loop rather than Beast's, so that every growth of the
// buffer is charged to the shared request memory first.
void Connection::ParseHeader() {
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
  // The header now lives in the parsed request; a large buffer for it goes.
  if (buffer_.capacity() > kRequestMemoryAllowance) buffer_.shrink_to_fit();
  if (!ChargeRequestMemory(buffer_.capacity() + parser_->held_bytes())) {
    ReplyError(431);
  } else {
    OnHeader();
  }
}

void Connection::ReadMoreHeader() {
  const std::size_t room = buffer_.max_size() - buffer_.size();
  const std::size_t more = std::min(room, kHeaderReadChunk);
  if (more == 0 || !ChargeRequestMemory(GrownCapacity(buffer_.size(), buffer_.capacity(), more,
                                                      buffer_.max_size()))) {
    ReplyError(431);
    return;
  }
  stream_.async_read_some(buffer_.prepare(more),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) {
                              self->Close();  // the client went away or timed out
                              return;
                            }
                            self->buffer_.commit(n);
                            self->ParseHeader();
                          });
}

void Connection::OnHeader() {
  if (parser_->is_done()) {
    Respond();
    return;
  }
  if (parser_->version() == 11 &&
      EqualsIgnoringAsciiCase(parser_->request().headers.Get("Expect"), "100-continue")) {
    stream_.expires_after(set_.limits().write_timeout);
    asio::async_write(stream_, asio::buffer(kContinue),
                      [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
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

void Connection::ReadBody() {
  stream_.expires_after(set_.limits().read_timeout);
  bhttp::async_read(stream_, buffer_, *parser_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->OnReadError(ec);
                        return;
                      }
                      self->Respond();
                    });
}

void Connection::OnReadError(const beast::error_code& ec) {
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

void Connection::Respond() {
  if (set_.ShouldRunOnWorker(parser_->request())) {
    RespondOnWorker();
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
void Connection::RespondOnWorker() {
  const bool queued = set_.workers().TryPost(client_, [self = shared_from_this()] {
    auto writer = std::make_shared<BufferedWriter>();
    std::optional<std::string> panic = self->RunHandler(*writer);
    const bool held = !panic && self->HoldReply(*writer);
    if (!held) writer->DropBody();
    asio::post(self->stream_.get_executor(), [self, writer, held, panic = std::move(panic)] {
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

std::optional<std::string> Connection::RunHandler(BufferedWriter& writer) {
  try {
    set_.handler()(writer, parser_->request());
    return std::nullopt;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void Connection::Reply(BufferedWriter& writer) {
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
bool Connection::HoldReply(const BufferedWriter& writer) {
  const std::size_t bytes = parser_->method() == bhttp::verb::head ? 0 : writer.body_size();
  if (!set_.TryHoldReply(client_, bytes)) return false;
  reply_charge_ = bytes;
  return true;
}

void Connection::ReleaseReply() {
  if (reply_charge_) set_.ReleaseReply(client_, *reply_charge_);
  reply_charge_.reset();
}

void Connection::BuildResponse(int version, BufferedWriter& writer) {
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
void Connection::ReportPanic(const std::string& what) {
  beast::error_code ignored;
  auto peer = stream_.socket().remote_endpoint(ignored);
  std::fprintf(stderr, "http: panic serving %s:%u: %s\n", peer.address().to_string().c_str(),
               peer.port(), what.c_str());
}

void Connection::Send(bool head_only, bool keep_alive) {
  response_.keep_alive(keep_alive);
  serializer_.emplace(response_);
  stream_.expires_after(set_.limits().write_timeout);
  auto done = [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
    self->serializer_.reset();
    self->ClearResponse();
    self->ReleaseReply();
    if (ec) {
      self->Close();
    } else if (keep_alive) {
      self->AwaitRequest();
    } else {
      self->Linger();
    }
  };
  if (head_only) {
    bhttp::async_write_header(stream_, *serializer_, std::move(done));
  } else {
    bhttp::async_write(stream_, *serializer_, std::move(done));
  }
}

// Resetting the response by assignment would keep the body's buffer, a whole rendered
// reply, for as long as the connection stays open: std::string's move assignment from an
// empty string reuses the buffer it already has.
void Connection::ClearResponse() {
  std::string().swap(response_.body());
  response_ = {};
}

// Replies to a request that could not be read or served, then closes the connection.
void Connection::ReplyError(int status) {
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
  response_.body() = fmt::format("{} {}", status,
                                 View(bhttp::obsolete_reason(static_cast<bhttp::status>(status))));
  response_.content_length(response_.body().size());
  Send(false, false);
}

// Closes our side, then reads and drops what the client still sends for a short while,
// so that the reply is not lost to a reset caused by unread input.
void Connection::Linger() {
  SetPhase(Phase::kClosing);
  beast::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTime);
  Drain();
}

void Connection::Drain() {
  stream_.async_read_some(asio::buffer(drain_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) {
                              self->Close();
                              return;
                            }
                            self->Drain();
                          });
}

void Connection::Close() {
  SetPhase(Phase::kClosing);
  beast::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
}

}  // namespace vigilon::http

#include "http/connection.h"

#include <fmt/format.h>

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

namespace vigilon::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr std::size_t kReadChunk = 4096;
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

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()),
                        beast::string_view(b.data(), b.size()));
}

// Header values must not end the header early.
std::string SafeValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

bool IsFramingField(std::string_view name) {
  return EqualsIgnoringCase(name, "Content-Length") ||
         EqualsIgnoringCase(name, "Transfer-Encoding") || EqualsIgnoringCase(name, "Connection");
}

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, ConnectionSet& set)
    : set_(set), stream_(std::move(socket)) {
  // Room for a full header plus what a client may pipeline behind it.
  buffer_.max_size(set_.limits().max_header_bytes + 64 * 1024);
}

Connection::~Connection() {
  if (phase_ == Phase::kInProgress) set_.RequestEnded();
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
  parser_.emplace();
  parser_->header_limit(set_.limits().max_header_bytes);
  parser_->body_limit(set_.limits().max_body_bytes);
  stream_.expires_after(set_.limits().read_timeout);
  bhttp::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

void Connection::OnHeader(const beast::error_code& ec) {
  if (ec) {
    OnReadError(ec);
    return;
  }
  if (parser_->is_done()) {
    Respond();
    return;
  }
  if (parser_->version() == 11 &&
      EqualsIgnoringCase(parser_->request().headers.Get("Expect"), "100-continue")) {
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
  const Request& request = parser_->request();
  BufferedWriter writer;
  try {
    set_.handler()(writer, request);
  } catch (...) {
    ReportPanic();
    Close();
    return;
  }
  try {
    BuildResponse(parser_->version(), writer);
  } catch (const std::exception&) {
    // Beast refuses header fields over 64 KiB, such as a redirect to a huge path.
    ReplyError(500);
    return;
  }
  bool keep_alive = parser_->keep_alive() && !set_.closing();
  bool head_only = parser_->method() == bhttp::verb::head;
  parser_.reset();
  Send(head_only, keep_alive);
}

void Connection::BuildResponse(int version, BufferedWriter& writer) {
  int status = writer.status();
  response_ = {};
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
void Connection::ReportPanic() {
  std::string what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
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
    self->response_ = {};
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

// Replies to a request that could not be read, then closes the connection.
void Connection::ReplyError(int status) {
  parser_.reset();
  response_ = {};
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

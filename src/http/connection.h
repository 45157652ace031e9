// One accepted connection: completes the TLS handshake on a TLS port, reads requests,
// runs the handler (on a worker thread for slow handlers), sends the buffered reply, and
// tells the server what it is doing (idle, in a handshake, reading a header or a body,
// busy) and how much memory it holds.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "http/buffered_writer.h"
#include "http/client_group.h"
#include "http/connection_set.h"
#include "http/handler.h"
#include "http/request_parser.h"

namespace vigilon::http {

// What the server and the connection set need of a connection, whatever its stream.
class Connection {
 public:
  virtual ~Connection() = default;
  // The group of the client's address that per-client limits count it in.
  virtual const ClientGroup& group() const = 0;
  virtual void Start() = 0;
  // Closes the connection unless a request is in progress; safe from any thread.
  virtual void CloseIfIdle() = 0;
  // Closes the connection, whose slot went to another; safe from any thread.
  virtual void Evict() = 0;
};

// A connection over a plain TCP stream or over TLS on one. The stream is a template
// parameter rather than a run-time choice, so that plain HTTP pays nothing for TLS. The
// TLS layer refers to the TCP stream beneath it and is made only once the client's first
// bytes are in: a connection that sends nothing holds no TLS state.
template <class Stream>
class StreamConnection final : public Connection,
                               public std::enable_shared_from_this<StreamConnection<Stream>> {
 public:
  // `tls_context` only for a TLS stream: the handshake comes first.
  StreamConnection(boost::asio::ip::tcp::socket socket, ConnectionSet& set,
                   std::shared_ptr<boost::asio::ssl::context> tls_context = nullptr);
  ~StreamConnection() override;
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;

  const ClientGroup& group() const override { return group_; }
  void Start() override;
  void CloseIfIdle() override;
  void Evict() override;

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, boost::beast::tcp_stream>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  struct None {};

  // What requests are read from and replies written to.
  Stream& stream() {
    if constexpr (kTls) {
      return *tls_;
    } else {
      return tcp_;
    }
  }
  // Which request comes next. For the first, the header timeout runs from the accept; on
  // a kept-alive connection, the idle timeout runs until the first byte of the request
  // and the header timeout from there.
  enum class Turn { kFirst, kKeptAlive };

  void AwaitClientHello();
  void Handshake();
  void OnHandshakeError(const boost::beast::error_code& ec);
  void AwaitRequest(Turn turn);
  void BeginRequest(Turn turn);
  void ParseHeader();
  void ReadMoreHeader();
  void OnHeader();
  void ReadBody();
  void OnReadError(const boost::beast::error_code& ec);
  void Respond();
  void RespondOnWorker(WorkerPool& workers);
  // Runs the handler; the text of what it threw, if it did.
  std::optional<std::string> RunHandler(BufferedWriter& writer);
  bool HoldReply(const BufferedWriter& writer);
  void ReleaseReply();
  // Sends the reply `writer` holds, once HoldReply has counted it.
  void Reply(BufferedWriter& writer);
  void BuildResponse(int version, BufferedWriter& writer);
  void ReportPanic(const std::string& what);
  void ClearResponse();
  void Send(bool head_only, bool keep_alive);
  void ReplyError(int status);
  void Linger();
  void Drain();
  void Close();
  // Records the state here and with the set; false when the connection was closed to
  // make room, and must then close.
  bool SetState(ConnectionState state);
  // Sets the request memory this connection holds to `bytes`, of which the part beyond
  // a per-connection allowance is charged to the set; false when the set has no room.
  bool ChargeRequestMemory(std::size_t bytes);

  ConnectionSet& set_;
  // The TLS layer refers to the context and to the TCP stream, which are therefore
  // declared first and outlive it.
  std::shared_ptr<boost::asio::ssl::context> tls_context_;
  // Its timer bounds every operation, its socket is what closes.
  boost::beast::tcp_stream tcp_;
  [[no_unique_address]] std::conditional_t<kTls, std::optional<Stream>, None> tls_;
  // Bounds the wait for a TLS client's first bytes, which tcp_'s timer cannot.
  [[no_unique_address]] std::conditional_t<kTls, std::optional<boost::asio::steady_timer>, None>
      hello_timer_;
  // IPv4 clients of a dual-stack socket in their IPv4 form.
  boost::asio::ip::address client_;
  ClientGroup group_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Response response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>>
      serializer_;
  ConnectionState state_ = ConnectionState::kWaiting;
  std::size_t request_charge_ = 0;  // bytes charged to set_.request_memory()
  bool reply_held_ = false;         // a reply counted by set_.TryHoldReply is in flight
};

using PlainConnection = StreamConnection<boost::beast::tcp_stream>;
using TlsConnection = StreamConnection<boost::beast::ssl_stream<boost::beast::tcp_stream&>>;

}  // namespace vigilon::http

// One accepted connection: reads requests, runs the handler, sends the buffered reply,
// and tells the server which connections have a request in progress.
#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>

#include "http/buffered_writer.h"
#include "http/connection_set.h"
#include "http/handler.h"
#include "http/request_parser.h"

namespace vigilon::http {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, ConnectionSet& set);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  // Closes the connection unless a request is in progress; safe from any thread.
  void CloseIfIdle();

 private:
  enum class Phase { kIdle, kInProgress, kClosing };
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void AwaitRequest();
  void BeginRequest();
  void OnHeader(const boost::beast::error_code& ec);
  void ReadBody();
  void OnReadError(const boost::beast::error_code& ec);
  void Respond();
  void BuildResponse(int version, BufferedWriter& writer);
  void ReportPanic();
  void Send(bool head_only, bool keep_alive);
  void ReplyError(int status);
  void Linger();
  void Drain();
  void Close();
  void SetPhase(Phase phase);

  ConnectionSet& set_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Response response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>>
      serializer_;
  std::array<char, 4096> drain_{};
  Phase phase_ = Phase::kIdle;
};

}  // namespace vigilon::http

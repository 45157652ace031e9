// One accepted connection: reads requests, runs the handler (on a worker thread for slow
// handlers), sends the buffered reply, and tells the server which connections have a
// request in progress and how much memory they hold.
#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>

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

  // The client's address, IPv4 clients of a dual-stack socket in their IPv4 form.
  const boost::asio::ip::address& client() const { return client_; }

  void Start();
  // Closes the connection unless a request is in progress; safe from any thread.
  void CloseIfIdle();

 private:
  enum class Phase { kIdle, kInProgress, kClosing };
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  void AwaitRequest();
  void BeginRequest();
  void ParseHeader();
  void ReadMoreHeader();
  void OnHeader();
  void ReadBody();
  void OnReadError(const boost::beast::error_code& ec);
  void Respond();
  void RespondOnWorker();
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
  void SetPhase(Phase phase);
  // Sets the request memory this connection holds to `bytes`, of which the part beyond
  // a per-connection allowance is charged to the set; false when the set has no room.
  bool ChargeRequestMemory(std::size_t bytes);

  ConnectionSet& set_;
  boost::beast::tcp_stream stream_;
  boost::asio::ip::address client_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Response response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>>
      serializer_;
  std::array<char, 4096> drain_{};
  Phase phase_ = Phase::kIdle;
  std::size_t request_charge_ = 0;           // bytes charged to set_.request_memory()
  std::optional<std::size_t> reply_charge_;  // reply bytes held, while a reply is in flight
};

}  // namespace vigilon::http

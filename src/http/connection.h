// One accepted connection: reads requests, runs the handler, sends the buffered reply,
// and tells the server which connections have a request in progress.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "http/buffered_writer.h"
#include "http/handler.h"
#include "http/request_parser.h"
#include "http/server.h"

namespace vigilon::http {

class Connection;

// What the server and its connections share.
class ConnectionSet {
 public:
  ConnectionSet(Handler handler, Limits limits) : handler_(std::move(handler)), limits_(limits) {}

  const Handler& handler() const { return handler_; }
  const Limits& limits() const { return limits_; }

  // Adds a newly accepted connection; false once closing or full.
  bool Add(const std::shared_ptr<Connection>& connection);
  void Remove(const Connection* connection);

  // From here on no connection is added and none goes back to waiting for a request.
  // Returns the connections open at this moment.
  std::vector<std::shared_ptr<Connection>> BeginClosing();
  bool closing() const { return closing_; }
  void WaitUntilClosing();

  void RequestStarted();
  void RequestEnded();
  std::size_t InProgress() const;
  // True when no request is in progress; false if the deadline came first.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  const Handler handler_;
  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::atomic<bool> closing_ = false;
  std::size_t in_progress_ = 0;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> open_;
};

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

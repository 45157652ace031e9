// What HTTP handlers see: the request, a response writer, the handler type and where it runs.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace vigilon::http {

// Header fields; names compare without regard to case, order is kept.
class Headers {
 public:
  // First value of the field, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct IncomingRequest {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string target;  // request target as sent, path and query
  std::string path;    // target without the query, not decoded
  std::string query;   // text after the first "?", without it
  Headers headers;
  boost::asio::ip::address client;  // the peer; IPv4 clients of a dual-stack socket as IPv4
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Header fields of the reply; changes after WriteHeader have no effect.
  virtual Headers& Header() = 0;
  // Sends the status; the first call wins. Write without it sends 200.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes; fails once the client has gone away.
  virtual Status Write(std::string_view data) = 0;
  // Says how long the body is likely to be, so that a writer keeping it in memory can
  // make room once instead of growing step by step.
  virtual void ExpectBodySize(std::size_t /*bytes*/) {}
};

using Handler = std::function<void(ResponseWriter&, const IncomingRequest&)>;

// Where a request's handler runs.
enum class RunsOn {
  // The I/O thread that read the request: cheap handlers.
  kIoThread,
  // The worker threads: slow handlers (a scrape), which on an I/O thread would hold up
  // every connection served there.
  kWorker,
  // Worker threads of their own, for slow work that any client can ask for at will (a
  // password check): however much of it waits, the jobs of kWorker never wait behind it.
  kCheckWorker,
};
using WhereToRun = std::function<RunsOn(const IncomingRequest&)>;

// The HTTP server's plain-text error reply: "Content-Type" "text/plain; charset=utf-8",
// "X-Content-Type-Options" "nosniff", the status, and the text followed by a line end.
void PlainTextError(ResponseWriter& w, std::string_view text, int status);

// "404 page not found" as a plain-text error reply.
void NotFound(ResponseWriter& w);

}  // namespace vigilon::http

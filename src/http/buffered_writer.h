// Response writer that keeps the reply in memory; the connection sends it, framed with
// Content-Length, once the handler has returned.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace vigilon::http {

class BufferedWriter : public ResponseWriter {
 public:
  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override;
  Status Write(std::string_view data) override;
  // Room for a large body is taken from the reply buffer kept (reply_buffer.h).
  void ExpectBodySize(std::size_t bytes) override;

  // The status sent: 200 when none was written, 500 for a code outside 100-999.
  int status() const;
  const Headers& Header() const { return headers_; }
  std::size_t body_size() const { return body_.size(); }
  std::string TakeBody() { return std::move(body_); }
  // Frees the body at once (or keeps its room for the next large reply), for a reply
  // that will not be sent.
  void DropBody();

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
};

}  // namespace vigilon::http

// Beast parser that fills our IncomingRequest straight from the wire: header fields of
// any length up to the header limit, at most a given number of them, and a body that is
// read and dropped (the body limit and chunked framing still apply). A request whose
// framing cannot be trusted fails with error::bad_transfer_encoding (RFC 9112, 6.1 and
// 6.3): a Transfer-Encoding whose last coding is not chunked, Transfer-Encoding beside
// Content-Length, or Transfer-Encoding in HTTP/1.0. Read on, such a request would leave
// its body to be taken for the next request, which a proxy in front may frame otherwise.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/handler.h"

namespace vigilon::http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // More fields than max_fields fail the parse with error::header_limit.
  explicit RequestParser(std::size_t max_fields) : max_fields_(max_fields) {}

  IncomingRequest& request() { return request_; }
  // Heap memory the parsed request holds, field overhead included.
  std::size_t held_bytes() const { return held_bytes_; }
  boost::beast::http::verb method() const { return method_; }
  int version() const { return version_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  const std::size_t max_fields_;
  std::size_t held_bytes_ = 0;
  IncomingRequest request_;
  boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
  int version_ = 11;
  bool transfer_encoding_ = false;
  bool chunked_last_ = false;  // the last coding of the Transfer-Encoding fields so far
  bool content_length_ = false;
};

// Path and query of an origin-form ("/a?b") or absolute-form ("http://host/a?b") request
// target; nothing for any other form.
std::optional<std::string_view> PathAndQuery(std::string_view target);

}  // namespace vigilon::http

// Beast parser that fills our Request straight from the wire: header fields of any
// length up to the header limit, and a body that is read and dropped (the body limit
// and chunked framing still apply).
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/handler.h"

namespace vigilon::http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  Request& request() { return request_; }
  boost::beast::http::verb method() const { return method_; }
  int version() const { return version_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request request_;
  boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
  int version_ = 11;
};

// Path and query of an origin-form ("/a?b") or absolute-form ("http://host/a?b") request
// target; nothing for any other form.
std::optional<std::string_view> PathAndQuery(std::string_view target);

}  // namespace vigilon::http

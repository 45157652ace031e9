// Feeds arbitrary bytes to the HTTP request parser as a client would send them, in two
// pieces split where the first input byte says. Parsing must finish without a crash and
// stay within its limits, and a request it accepts must route by a rooted path.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request_parser.h"
#include "http/router.h"

namespace {

namespace bhttp = boost::beast::http;

constexpr std::size_t kMaxFields = 16;
constexpr std::size_t kHeaderLimit = 4096;

// Puts what the parser takes of `pending`; keeps the rest, as a connection's buffer does.
boost::beast::error_code Put(vigilon::http::RequestParser& parser, std::string& pending) {
  boost::beast::error_code ec;
  while (!pending.empty() && !parser.is_done()) {
    std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    if (ec || used == 0) break;
  }
  return ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = std::min<std::size_t>(data[0] * 8, input.size());

  vigilon::http::RequestParser parser(kMaxFields);
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kHeaderLimit);
  std::string pending(input.substr(0, split));
  boost::beast::error_code ec = Put(parser, pending);
  if (!ec || ec == bhttp::error::need_more) {
    pending.append(input.substr(split));
    ec = Put(parser, pending);
  }

  if (parser.request().headers.fields().size() > kMaxFields) std::abort();
  if (!parser.is_header_done()) return 0;
  const vigilon::http::IncomingRequest& request = parser.request();
  if (!request.path.starts_with('/')) std::abort();
  if (request.target.find(request.path) == std::string::npos) std::abort();
  const std::string clean = vigilon::http::CleanPath(request.path);
  if (!clean.starts_with('/') || vigilon::http::CleanPath(clean) != clean) std::abort();
  return 0;
}

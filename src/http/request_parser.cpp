/*
 * Turns Beast's parser callbacks into an IncomingRequest. The request line arrives first and sets
 * version, method, target, path and query; each accepted header field is then appended, while
 * flags note what Transfer-Encoding and Content-Length have shown. When the header ends, those
 * flags and the version decide whether parsing may go on. A callback refuses the request by
 * setting its error code.
 */
#include "http/request_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "common/ascii.h"

namespace vigilon::http {
namespace {

namespace beast = boost::beast;

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimSpaceAndTab(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The last element of a comma-separated list, empty elements skipped (RFC 9110, 5.6.1);
// empty when there is none.
std::string_view LastListElement(std::string_view list) {
  // Walks from the right, cutting one element per pass: "chunked, ," gives two blank elements
  // before "chunked" is returned.
  while (!list.empty()) {
    const std::size_t comma = list.rfind(',');
    std::string_view element =
        TrimSpaceAndTab(comma == std::string_view::npos ? list : list.substr(comma + 1));
    if (!element.empty()) return element;
    if (comma == std::string_view::npos) break;
    list = list.substr(0, comma);
  }
  return {};
}

}  // namespace

std::optional<std::string_view> PathAndQuery(std::string_view target) {
  if (target.starts_with('/')) return target;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!StartsWithIgnoringCase(target, scheme)) continue;
    std::string_view rest = target.substr(scheme.size());
    size_t start = rest.find_first_of("/?");
    if (start == std::string_view::npos) return "/";
    if (rest[start] == '?') return std::nullopt;
    return rest.substr(start);
  }
  return std::nullopt;
}

void RequestParser::on_request_impl(beast::http::verb method, string_view method_str,
                                    string_view target, int version, error_code& ec) {
  auto path_and_query = PathAndQuery(View(target));
  if (!path_and_query) {
    ec = beast::http::error::bad_target;
    return;
  }
  method_ = method;
  version_ = version;
  request_.method = View(method_str);
  request_.target = View(target);
  size_t question = path_and_query->find('?');
  request_.path = path_and_query->substr(0, question);
  if (question != std::string_view::npos) request_.query = path_and_query->substr(question + 1);
  // Target bytes count twice because they are stored whole and again split into path and query:
  // "/a?b" is charged 8 for the 7 bytes kept.
  held_bytes_ = method_str.size() + 2 * target.size();
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = beast::http::error::bad_version;  // never called for a request parser
}

void RequestParser::on_field_impl(beast::http::field field, string_view name, string_view value,
                                  error_code& ec) {
  // Tested before adding, so exactly max_fields_ fields pass and the next one fails.
  if (request_.headers.fields().size() >= max_fields_) {
    ec = beast::http::error::header_limit;
    return;
  }
  if (field == beast::http::field::transfer_encoding) {
    // Repeated fields make one list; a field of empty elements leaves its last coding.
    transfer_encoding_ = true;
    if (std::string_view last = LastListElement(View(value)); !last.empty()) {
      // Overwritten by each later field that names a coding: "chunked" followed by a field "gzip"
      // ends as false.
      chunked_last_ = EqualsIgnoringAsciiCase(last, "chunked");
    }
  } else if (field == beast::http::field::content_length) {
    content_length_ = true;
  }
  request_.headers.Add(View(name), View(value));
  held_bytes_ += sizeof(request_.headers.fields().front()) + name.size() + value.size();
}

void RequestParser::on_header_impl(error_code& ec) {
  // This has to wait for the end of the header, since Content-Length or a further
  // Transfer-Encoding field may follow the first one.
  if (transfer_encoding_ && (!chunked_last_ || content_length_ || version_ < 11)) {
    ec = beast::http::error::bad_transfer_encoding;
  }
}

}  // namespace vigilon::http

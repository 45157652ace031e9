/*
 * Turns Beast's parse callbacks into the fields of request_. The request-line callback checks the
 * target's form with PathAndQuery, stores the method, target, path and query and starts the memory
 * count; each header field is then checked against the field limit and added to that count.
 * Setting ec makes Beast stop the parse, so a refused target or field leaves the request
 * incomplete.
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
  // The target counts twice: once for its own copy, once for path and query, which together are
  // never longer than it.
  held_bytes_ = method_str.size() + 2 * target.size();
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = beast::http::error::bad_version;  // never called for a request parser
}

void RequestParser::on_field_impl(beast::http::field, string_view name, string_view value,
                                  error_code& ec) {
  // Checked before adding, so with a limit of 100 the 101st field fails.
  if (request_.headers.fields().size() >= max_fields_) {
    ec = beast::http::error::header_limit;
    return;
  }
  request_.headers.Add(View(name), View(value));
  held_bytes_ += sizeof(request_.headers.fields().front()) + name.size() + value.size();
}

}  // namespace vigilon::http

/*
 * Builds a handler that encodes a small status object as JSON and sends it. The body is encoded
 * before a status is written, so an encoding failure can still become a 500; a failed write is
 * only logged, because the 200 has already been given by then.
 */
#include "server/health.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <utility>

#include "logger/log.h"

namespace vigilon::server {

namespace {

struct healthzResponse {
  std::string Status;
  std::string Message;
};

// Compact JSON with "status" first, then a line end. Bytes that are not valid UTF-8
// become U+FFFD rather than failing the encoding.
Result<std::string> Encode(const healthzResponse& response) {
  try {
    // ordered_json keeps insertion order; plain json would sort the keys and put "message" first.
    nlohmann::ordered_json body{{"status", response.Status}, {"message", response.Message}};
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
}

logger::Fields RequestFields(const http::IncomingRequest& r, const Error& err) {
  return logger::Fields{{"method", r.method}, {"path", r.path}, {"error", err}};
}

}  // namespace

http::Handler HealthzHandler(std::string name) {
  // The name is moved into the closure, so the handler owns it for as long as it lives.
  return [name = std::move(name)](http::ResponseWriter& w, const http::IncomingRequest& r) {
    const healthzResponse response{"ok", fmt::format("{} is running normally.", name)};
    w.Header().Set("Content-Type", "application/json");
    Result<std::string> body = Encode(response);
    if (!body) {
      LOG_FIELDS_AT(Error, RequestFields(r, body.error()), "Failed to encode healthz response");
      http::PlainTextError(w, "Internal Server Error", 500);
      return;
    }
    w.WriteHeader(200);
    if (Status err = w.Write(*body)) {
      LOG_FIELDS_AT(Error, RequestFields(r, *err), "Failed to write healthz response to client");
    }
  };
}

}  // namespace vigilon::server

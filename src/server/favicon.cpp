/*
 * Replies with the stored bytes, setting the header before the status is written.
 */
#include "server/favicon.h"

namespace vigilon::server {

void Favicon::ServeHTTP(http::ResponseWriter& w, const http::IncomingRequest& /*r*/) const {
  w.Header().Set("Content-Type", "image/x-icon");
  w.WriteHeader(200);
  w.Write(body_);
}

}  // namespace vigilon::server

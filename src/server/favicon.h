// The exporter's icon, served at "/favicon.ico".
#pragma once

#include <string_view>

#include "http/handler.h"

namespace vigilon::server {

// The bytes of favicon.ico, embedded into the program at build time.
std::string_view EmbeddedFavicon();

class Favicon {
 public:
  explicit Favicon(std::string_view body = EmbeddedFavicon()) : body_(body) {}

  // The icon with "Content-Type" "image/x-icon", for every method; no caching headers.
  void ServeHTTP(http::ResponseWriter& w, const http::IncomingRequest& r) const;

 private:
  std::string_view body_;  // static data, lives as long as the program
};

}  // namespace vigilon::server

// What the web configuration file puts in front of every route: TLS, basic auth and
// extra reply headers.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "http/handler.h"
#include "http/server.h"
#include "server/basic_auth.h"
#include "server/tls_contexts.h"

namespace vigilon::server {

struct WebAccess {
  std::shared_ptr<TlsContexts> tls;  // empty: plain HTTP
  std::shared_ptr<BasicAuth> auth;   // empty: no basic_auth_users
  http::Handler handler;
  http::WhereToRun where_to_run;
};

// Reads the web configuration file and wraps `handler`: configured headers on every
// reply, then basic auth (401 or 429 before any route runs). Requests refused at once
// are answered on the I/O threads; checks that need bcrypt run on the check workers, so
// that requests whose credentials passed before go where `where_to_run` sends them
// without waiting behind any. Errors are "web_config_file \"PATH\": problem".
Result<WebAccess> SetUpWebAccess(const std::string& path, const std::string& realm,
                                 http::Handler handler, http::WhereToRun where_to_run);

}  // namespace vigilon::server

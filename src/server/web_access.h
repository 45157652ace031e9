// What the web configuration file puts in front of every route: TLS, basic auth and
// extra reply headers.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "http/handler.h"
#include "http/server.h"
#include "server/tls_contexts.h"

namespace vigilon::server {

struct WebAccess {
  std::shared_ptr<TlsContexts> tls;  // empty: plain HTTP
  http::Handler handler;
  http::RunsOnWorker runs_on_worker;
};

// Reads the web configuration file and wraps `handler`: configured headers on every
// reply, then basic auth (401 before any route runs). Checks that need bcrypt run on the
// worker threads, beside the requests that `runs_on_worker` sends there. Errors are
// "web_config_file \"PATH\": problem".
Result<WebAccess> SetUpWebAccess(const std::string& path, const std::string& realm,
                                 http::Handler handler, http::RunsOnWorker runs_on_worker);

}  // namespace vigilon::server

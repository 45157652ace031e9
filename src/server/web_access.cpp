/*
 * Puts the settings of the web configuration file around a request handler by nesting closures.
 * Basic auth is wrapped first and the headers last, so a request passes the headers, then the
 * password check, then the original handler. A setting that is absent adds no layer, and the first
 * part that fails to load ends the setup with an error.
 */
#include "server/web_access.h"

#include <fmt/format.h>

#include "config/web_config.h"
#include "logger/log.h"
#include "server/basic_auth.h"

namespace vigilon::server {

Result<WebAccess> SetUpWebAccess(const std::string& path, const std::string& realm,
                                 http::Handler handler, http::RunsOnWorker runs_on_worker) {
  const std::string context = fmt::format("web_config_file \"{}\"", path);
  Result<config::web::Config> config = config::web::Load(path);
  if (!config) return Error::Wrap(context, config.error());

  WebAccess access;
  if (config->Tls) {
    auto tls = TlsContexts::Create(*config->Tls);
    if (!tls) return Error::Wrap(context, tls.error());
    access.tls = std::move(*tls);
  }
  if (!config->BasicAuthUsers.empty()) {
    auto auth = BasicAuth::Create(std::move(config->BasicAuthUsers), realm);
    if (!auth) return Error::Wrap(context, auth.error());
    if (!access.tls) {
      LOG_WARNF(
          "{}: basic auth without tls_server_config: passwords cross the network "
          "in the clear",
          context);
    }
    handler = [auth = *auth, inner = std::move(handler)](http::ResponseWriter& w,
                                                         const http::IncomingRequest& r) {
      if (!auth->Allows(r)) {
        auth->Refuse(w);
        return;
      }
      inner(w, r);
    };
    // A request goes to a worker if either its password check or the inner rule asks for it; an
    // empty inner rule counts as no.
    runs_on_worker = [auth = *auth,
                      inner = std::move(runs_on_worker)](const http::IncomingRequest& r) {
      return !auth->AnswersQuickly(r) || (inner && inner(r));
    };
  }
  if (!config->Headers.empty()) {
    // Being outermost, this also puts the headers on 401 replies.
    handler = [headers = std::move(config->Headers), inner = std::move(handler)](
                  http::ResponseWriter& w, const http::IncomingRequest& r) {
      for (const auto& [name, value] : headers) w.Header().Set(name, value);
      inner(w, r);
    };
  }
  access.handler = std::move(handler);
  access.runs_on_worker = std::move(runs_on_worker);
  return access;
}

}  // namespace vigilon::server

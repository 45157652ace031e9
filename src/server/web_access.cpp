/*
 * Loads the web configuration file and wraps the given handler from the inside out: basic auth
 * first, then the headers around it. One shared auth object serves both the handler and the choice
 * of thread. The first step that fails ends set-up, and no partly built access is returned.
 */
#include "server/web_access.h"

#include <fmt/format.h>

#include "config/web_config.h"
#include "logger/log.h"

namespace vigilon::server {

Result<WebAccess> SetUpWebAccess(const std::string& path, const std::string& realm,
                                 http::Handler handler, http::WhereToRun where_to_run) {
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
    access.auth = *auth;
    // The old handler is moved into the capture before the assignment replaces it, so the wrapper
    // doesn't call itself.
    handler = [auth = *auth, inner = std::move(handler)](http::ResponseWriter& w,
                                                         const http::IncomingRequest& r) {
      if (const BasicAuth::Verdict verdict = auth->Check(r);
          verdict.outcome != BasicAuth::Outcome::kAllowed) {
        auth->Refuse(w, verdict);
        return;
      }
      inner(w, r);
    };
    // Runs ahead of the handler and only picks the thread; the verdict still comes from Check.
    where_to_run = [auth = *auth, inner = std::move(where_to_run)](const http::IncomingRequest& r) {
      switch (auth->EffortOf(r)) {
        case BasicAuth::Effort::kRefuseAtOnce:
          return http::RunsOn::kIoThread;
        case BasicAuth::Effort::kBcrypt:
          return http::RunsOn::kCheckWorker;
        case BasicAuth::Effort::kPassAtOnce:
          break;
      }
      // Reached only for kPassAtOnce; an empty inner function means the I/O thread.
      return inner ? inner(r) : http::RunsOn::kIoThread;
    };
  }
  // Wrapped last, hence outermost: 401 and 429 replies carry these headers too. They are set
  // before inner, which may already send the reply.
  if (!config->Headers.empty()) {
    handler = [headers = std::move(config->Headers), inner = std::move(handler)](
                  http::ResponseWriter& w, const http::IncomingRequest& r) {
      for (const auto& [name, value] : headers) w.Header().Set(name, value);
      inner(w, r);
    };
  }
  access.handler = std::move(handler);
  access.where_to_run = std::move(where_to_run);
  return access;
}

}  // namespace vigilon::server

/*
 * Builds the exporter's HTTP server from options and configuration, runs it and shuts it down.
 * SetUp must succeed before Run, because it creates the server object that Run listens on and Stop
 * closes. Requests to the metrics path pass through the middleware chain in ServeHTTP before the
 * metrics are written. Run blocks in its thread, while Exit raises the signal that another thread
 * waits for before it calls Stop.
 */
#include "server/server.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "config/options.h"
#include "config/unpack.h"
#include "exposition/handler.h"
#include "http/router.h"
#include "logger/file_rotator.h"
#include "logger/log.h"
#include "logger/setup.h"
#include "ratelimit/rate_limiter.h"
#include "server/favicon.h"
#include "server/fixed_texts.h"
#include "server/health.h"
#include "server/landing_page.h"
#include "server/ratelimit_middleware.h"
#include "server/signals.h"
#include "server/web_access.h"
#include "units/byte_size.h"

namespace vigilon::server {

namespace {

// Paths the metrics endpoint may not take: they belong to the other routes.
Status CheckMetricsPath(const std::string& path) {
  // The empty test comes first because front() needs at least one character. "/metrics" passes,
  // "metrics" and "/healthz" do not.
  if (path.empty() || path.front() != '/' || path == "/" || path == "/healthz" ||
      path == "/favicon.ico") {
    return vigilon::Error(
        fmt::format("invalid metrics path \"{}\": it must begin with \"/\" "
                    "and differ from \"/\", \"/healthz\" and \"/favicon.ico\"",
                    path));
  }
  return std::nullopt;
}

}  // namespace

// Only stores what it is given; options are parsed and the HTTP server is created in SetUp.
Server::Server(std::string name, std::string version, config::server::Config common_config,
               std::shared_ptr<exposition::Registry> prom_reg,
               std::shared_ptr<ExitSignal> exit_signal, cli::Parser& options,
               std::shared_ptr<exporter::Registry> members)
    : Name(std::move(name)),
      Version(std::move(version)),
      CommonConfig(std::move(common_config)),
      promReg(std::move(prom_reg)),
      exitSignal(std::move(exit_signal)),
      options_(options),
      members_(std::move(members)) {}

Status Server::SetUp(std::string_view program_path, const std::vector<std::string>& args) {
  options_.ParseOrExit(program_path, args);
  config::CheckScrapeOptions(options_);

  // Must come before the log and HTTP set-up, which read the log settings, address, port and
  // metrics path from CommonConfig.
  loadConfig();

  if (Status err = setupLog()) {
    LOG_ERRORF("SetUp error: {}", *err);
    return err;
  }
  if (Status err = setupHttpServer()) {
    LOG_ERRORF("SetUp error: {}", *err);
    return err;
  }
  // Failure here is not fatal: it is logged and set-up goes on with what ExporterConfig holds.
  if (Status err = config::Unpack(config::ConfigPath(options_), ExporterConfig)) {
    LOG_ERROR(fixed_texts::kUnpackFailed, *err);
    LOG_INFO("Use default config");
  }
  // Applied after the unpacking, so that a URI given on the command line wins over the one in the
  // file. An empty option leaves the file's value.
  if (const std::string& uri = config::ScrapeUri(options_); !uri.empty()) {
    LOG_INFO("Using command-line parameters to override configuration parameters");
    ExporterConfig.ScrapeUri = uri;
  }
  return std::nullopt;
}

Status Server::loadConfig() {
  config::server::LoadConfig(config::ConfigPath(options_), CommonConfig);
  return std::nullopt;
}

// Replaces the log output with a rotating file. On a size that does not parse it returns before
// Init, so the previous log stays in use and receives the error.
Status Server::setupLog() {
  const logger::Config& logging = CommonConfig.Logging;
  Result<std::uint64_t> max_size = units::ParseByteSize(logging.MaxSize);
  if (!max_size) {
    LOG_ERRORF("Parsing log size failed: {}", max_size.error());
    return max_size.error();
  }
  // Sizes past the signed range mean "no size limit", not a negative one.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(*max_size, std::numeric_limits<std::int64_t>::max()));
  logger::Init(logger::NewFileRotator(logging.LogPath, limit, logging.MaxAge), logging.Level);
  return std::nullopt;
}

Status Server::setupHttpServer() {
  if (Status err = promReg->Register(members_)) return err;

  auto router = std::make_shared<http::Router>();
  healthz_ = HealthzHandler(Name);
  if (Status err = router->Handle("/healthz", healthz_)) return err;

  const std::string& metrics_path = CommonConfig.MetricsPath;
  if (Status err = CheckMetricsPath(metrics_path)) return err;
  // The route captures this object by plain pointer, so the Server must outlive the router and
  // requests in progress.
  if (Status err = router->Handle(
          metrics_path,
          [this](http::ResponseWriter& w, const http::IncomingRequest& r) { ServeHTTP(w, r); },
          http::Router::RunsOn::kWorker)) {
    return err;
  }

  if (const RateLimitOptions rate_limit = ReadRateLimitOptions(options_); rate_limit.enabled) {
    const std::int64_t interval = rate_limit.interval_ns;
    const std::int64_t size = rate_limit.size;
    std::shared_ptr<ratelimit::RateLimiter> bucket;
    // A bucket that cannot be created is logged and stays null, so the exporter still starts, with
    // the middleware letting requests through.
    if (auto created = ratelimit::RateLimiter::New(interval, size)) {
      bucket = std::move(created.value());
    } else {
      LOG_ERRORF("ratelimit middleware init error: {}", created.error());
    }
    Use({Ratelimit(std::move(bucket), interval, size)});
  }

  // Scrapes gather, encode and compress on the worker threads, so that they cannot hold
  // up accepts, /healthz and the other connections.
  WebAccess access{
      .tls = nullptr,
      .auth = nullptr,
      .handler = [router](http::ResponseWriter& w,
                          const http::IncomingRequest& r) { router->Serve(w, r); },
      .where_to_run = [router](const http::IncomingRequest& r) { return router->WhereToRun(r); },
  };
  // The plain handlers are moved into SetUpWebAccess, and the returned set replaces them. After a
  // failure they are gone, so set-up ends here rather than serving without the configured access
  // rules.
  if (!CommonConfig.WebConfigFile.empty()) {
    auto configured = SetUpWebAccess(CommonConfig.WebConfigFile, Name, std::move(access.handler),
                                     std::move(access.where_to_run));
    if (!configured) return configured.error();
    access = std::move(*configured);
  }
  basicAuth = access.auth;
  http::TlsContextSource tls_contexts;
  // Left empty without TLS. Otherwise the source asks for the current context on each call instead
  // of fixing one at set-up.
  if (access.tls) tls_contexts = [tls = access.tls] { return tls->Current(); };

  const std::string address = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  std::fputs(fmt::format("Listening and serving {} on [{}://{}]\n", Name,
                         access.tls ? "https" : "http", address)
                 .c_str(),
             stdout);
  std::fflush(stdout);

  auto http_server =
      std::make_unique<http::Server>(address, std::move(access.handler), http::Limits{},
                                     std::move(access.where_to_run), std::move(tls_contexts));

  // Routes may still be added although the HTTP server exists, because its handler shares this
  // router and nothing is served until Run.
  auto landing_page =
      NewLandingPage("", Name, {{metrics_path, "Metrics"}, {"/healthz", "Health Check"}}, Version);
  if (!landing_page) {
    LOG_ERRORF("Failed to create landing page: {}", landing_page.error());
    return landing_page.error();
  }
  auto page = std::make_shared<LandingPageHandler>(std::move(landing_page.value()));
  if (Status err =
          router->Handle("/", [page](http::ResponseWriter& w, const http::IncomingRequest& r) {
            page->ServeHTTP(w, r);
          })) {
    return err;
  }
  auto icon = std::make_shared<Favicon>();
  if (Status err = router->Handle("/favicon.ico",
                                  [icon](http::ResponseWriter& w, const http::IncomingRequest& r) {
                                    icon->ServeHTTP(w, r);
                                  })) {
    return err;
  }

  // Stored only after every route is in place; an earlier error return discards the local HTTP
  // server.
  server = std::move(http_server);
  LOG_INFOF("Server is running on {}", address);
  return std::nullopt;
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::IncomingRequest& r) {
  // The record takes its own copy of the middleware list, and refers to the request and writer
  // without owning them.
  Request record{r, w, std::nullopt, handlers};
  for (const HandlerFunc& middleware : record.handlers) {
    middleware(record);
    // A middleware that sets an error has already answered the client, so writing metrics as well
    // would add to a finished reply.
    if (record.error) return;
  }
  exposition::ServeMetrics(*promReg, r, w);
}

// Appends in the given order, which is the order the middlewares run in. Call it before serving
// starts, since ServeHTTP reads the list without a lock.
void Server::Use(std::vector<HandlerFunc> middlewares) {
  for (auto& middleware : middlewares) handlers.push_back(std::move(middleware));
}

void Server::healthzHandler(http::ResponseWriter& w, const http::IncomingRequest& r) {
  healthz_(w, r);
}

// Blocks until listening ends. The watcher is started first, so that a signal can end the process
// from the moment serving begins.
Status Server::Run(SignalWatcher& signal_watcher) {
  signal_watcher.Start([this] { Exit(); });
  LOG_INFOF(fixed_texts::kSetUpDone, Name);
  LOG_INFOF(fixed_texts::kRunning, Name);
  Status err = server->ListenAndServe();
  // A closed server is the normal result of Stop, so it counts as success and does not affect the
  // exit status.
  if (err && !http::IsServerClosed(err)) {
    LOG_ERRORF(fixed_texts::kListenAndServeError, *err);
    return err;
  }
  return std::nullopt;
}

void Server::Stop() {
  LOG_INFO("Stopping Server");
  logger::LogOutput("Shutting down server...");
  // Requests in progress get one second to finish. An error returned at or after the deadline is
  // reported as a timeout, an earlier one as a real shutdown error.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  Status err = server->Shutdown(deadline);
  if (err && std::chrono::steady_clock::now() >= deadline) {
    LOG_WARN("Server shutdown timed out");
  } else if (err) {
    LOG_ERRORF("Server Shutdown Error: {}", *err);
  } else {
    LOG_INFO("Server gracefully stopped");
  }
}

void Server::Exit() {
  // Both the signal watcher and the end of the run thread come here, possibly at the same time;
  // the once flag lets only the first raise the signal.
  std::call_once(callback_, [this] { exitSignal->Raise(); });
}

void Server::PrintVersion() { LOG_PRINTF("{} version: {}\n", Name, Version); }

Status Server::Error() const {
  // The run thread may store its error while the main thread reads it, hence the lock; the result
  // is a copy.
  std::lock_guard lock(error_mu_);
  return error_;
}

void Server::SetError(Status error) {
  std::lock_guard lock(error_mu_);
  error_ = std::move(error);
}

}  // namespace vigilon::server
